// The copy engine: moves the bytes of a rewrite from the old file into the
// new one, and writes the fill of a pad.
#ifndef LENX_COPY_ENGINE_H_
#define LENX_COPY_ENGINE_H_

#include <cstdint>
#include <string>

#include "host.h"

namespace lenx {

// Copies exactly count bytes of source, from source_offset, to destination
// at destination_offset, which must be a new file: the holes of the source
// are left unwritten there, to read as zeros once the caller sets the new
// file's length. A source that ends before the count is a failure: the file
// shrank after it was measured. false with the reason otherwise,
// "interrupted" among them.
bool CopyExactly(Handle source, std::int64_t source_offset, Handle destination,
                 std::int64_t destination_offset, std::int64_t count,
                 std::string* reason);

// Writes count copies of fill to destination from offset on. Zeros are left
// unwritten where the host's holes read as zeros, to be made by setting the
// new file's length.
bool WriteFill(Handle destination, std::int64_t offset, std::int64_t count,
               unsigned char fill, std::string* reason);

}  // namespace lenx

#endif  // LENX_COPY_ENGINE_H_
