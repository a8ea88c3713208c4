// Where the file system shares no blocks within a file (FAT on DOS; on
// Windows only ReFS could, through a control code of its own): lenx writes
// every byte of a fill.
#include <cstdint>
#include <string>

#include "host.h"
#include "host_defaults/reason.h"

namespace lenx {

Sharing CloneRange(Handle, std::int64_t, std::int64_t, std::int64_t,
                   std::string* reason) {
  (void)Report(reason, "the file system shares no blocks");
  return Sharing::kRefused;
}

}  // namespace lenx
