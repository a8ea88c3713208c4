// Where a host has no user numbers that lenx could compare, nothing to give
// away and no capabilities (DOS, and Windows, where the access list decides
// and a new file takes its directory's).
#include <cstdint>
#include <string>

#include "host.h"

namespace lenx {

bool Privileged() { return false; }

std::uint32_t EffectiveUser() { return 0; }

bool MaySetCapabilities() { return false; }

bool MayGiveGroup(std::uint32_t) { return true; }

bool CopyCapabilities(Handle, Handle, std::string*) { return true; }

}  // namespace lenx
