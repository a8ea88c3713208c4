// Where a host's files have no holes that lenx looks for (FAT on DOS; NTFS
// on Windows, which has them only in files marked sparse, which lenx never
// makes and hardly ever meets): every file is data throughout, up to the
// largest length.
#include <cstdint>
#include <string>

#include "host.h"

namespace lenx {

bool FindData(Handle, std::int64_t offset, std::int64_t* data, std::string*) {
  *data = offset;
  return true;
}

bool FindHole(Handle, std::int64_t, std::int64_t* hole, std::string*) {
  *hole = kLargestLength;
  return true;
}

}  // namespace lenx
