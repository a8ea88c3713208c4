// Where a cut that keeps whole lines (--whole-lines) ends: at a line
// boundary, the most that fits in the length asked for.
#ifndef LENX_WHOLE_LINES_H_
#define LENX_WHOLE_LINES_H_

#include <cstdint>
#include <string>

#include "host.h"
#include "operation.h"

namespace lenx {

// How many bytes a cut of file (current_length bytes, more than target)
// keeps so that what it keeps is whole lines, a line ending with a line
// feed: for the start, the longest tail of at most target bytes that begins
// just after a line feed (the exact cut point counts when a line feed is the
// byte before it; the last byte does not, as it would leave nothing); for
// the end, the longest head of at most target bytes that ends with one.
// *kept is -1 when there is no such line boundary. Reads only the bytes
// from the cut point to the boundary found. False when a read failed, with
// the reason in *reason.
bool WholeLinesLength(Handle file, std::int64_t current_length,
                      std::int64_t target, Placement placement,
                      std::int64_t* kept, std::string* reason);

}  // namespace lenx

#endif  // LENX_WHOLE_LINES_H_
