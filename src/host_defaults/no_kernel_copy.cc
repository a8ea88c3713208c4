// Where the system has no call that copies a range of one open file into
// another (Windows: CopyFileExW copies whole files by name): lenx moves the
// bytes itself, through its own buffer.
#include <cstdint>
#include <string>

#include "host.h"
#include "host_defaults/reason.h"

namespace lenx {

KernelCopy CopyInKernel(Handle, std::int64_t, Handle, std::int64_t,
                        std::int64_t, std::int64_t* copied,
                        std::string* reason) {
  *copied = 0;
  (void)Report(reason, "the system copies no range of a file");
  return KernelCopy::kRefused;
}

}  // namespace lenx
