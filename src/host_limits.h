// The numbers that the host lenx is built for decides.
#ifndef LENX_HOST_LIMITS_H_
#define LENX_HOST_LIMITS_H_

#include <cstdint>
#include <limits>

namespace lenx {

// The largest length in bytes that a file can have, and so the largest
// LENGTH lenx accepts; -kLargestLength - 1 is the most negative. Each host
// sets its own: Linux and Windows measure files in 64 bits, a DOS host in
// 32 (2147483647). A number beyond it is refused, never wrapped.
inline constexpr std::int64_t kLargestLength =
    std::numeric_limits<std::int64_t>::max();

}  // namespace lenx

#endif  // LENX_HOST_LIMITS_H_
