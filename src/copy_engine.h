// The copy engine: moves the bytes of a rewrite from the old file into the
// new one, and writes the fill of a pad.
#ifndef LENX_COPY_ENGINE_H_
#define LENX_COPY_ENGINE_H_

#include <cstdint>
#include <string>

#include "host.h"

namespace lenx {

// Copies exactly count bytes of source, from source_offset, to destination
// at destination_offset. A source that ends before them is a failure: the
// file shrank after it was measured. false with the reason otherwise,
// "interrupted" among them.
bool CopyExactly(Handle source, std::int64_t source_offset, Handle destination,
                 std::int64_t destination_offset, std::int64_t count,
                 std::string* reason);

// Writes count copies of fill to destination from offset on.
bool WriteFill(Handle destination, std::int64_t offset, std::int64_t count,
               unsigned char fill, std::string* reason);

}  // namespace lenx

#endif  // LENX_COPY_ENGINE_H_
