// Where a host gives no file a name of its own while it works (POSIX,
// Windows): every name it uses is the rewriter's.
#include <string_view>

#include "host.h"

namespace lenx {

bool HostUsesName(std::string_view) { return false; }

}  // namespace lenx
