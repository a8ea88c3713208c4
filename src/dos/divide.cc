// libgcc's helpers for 64-bit division, which g++ calls for / and % on 64-bit
// numbers. The multilib libgcc.a has them only as 32-bit protected-mode code,
// which a 16-bit program cannot run, so they are built here with the rest.
//
// Nothing here may divide a 64-bit number itself, or it would call itself.
#include <cstdint>

namespace {

using std::uint32_t;
using std::uint64_t;

// The 386's own divide of edx:eax by a 32-bit divisor, for a high part below
// the divisor (the quotient then fits in 32 bits).
uint32_t DivideWide(uint32_t high, uint32_t low, uint32_t divisor,
                    uint32_t* remainder) {
  uint32_t quotient;
  asm("divl %4"
      : "=a"(quotient), "=d"(*remainder)
      : "a"(low), "d"(high), "rm"(divisor));
  return quotient;
}

uint64_t DivideUnsigned(uint64_t dividend, uint64_t divisor,
                        uint64_t* remainder) {
  const auto divisor_low = static_cast<uint32_t>(divisor);
  const auto dividend_high = static_cast<uint32_t>(dividend >> 32);
  const auto dividend_low = static_cast<uint32_t>(dividend);
  if (divisor >> 32 == 0) {
    // By zero, this divides by zero: the processor's divide error, which DOS
    // reports and ends the program on, as it would for any division by 0.
    uint32_t rest;
    const uint32_t quotient_high =
        DivideWide(0, dividend_high, divisor_low, &rest);
    const uint32_t quotient_low =
        DivideWide(rest, dividend_low, divisor_low, &rest);
    if (remainder != nullptr) *remainder = rest;
    return (static_cast<uint64_t>(quotient_high) << 32) | quotient_low;
  }
  // A divisor of 33 bits or more: the quotient fits in 32 bits, and a bit at
  // a time is quick enough for the few such divisions lenx makes.
  uint64_t quotient = 0;
  uint64_t rest = 0;
  for (int bit = 63; bit >= 0; --bit) {
    rest = (rest << 1) | ((dividend >> bit) & 1);
    quotient <<= 1;
    if (rest >= divisor) {
      rest -= divisor;
      quotient |= 1;
    }
  }
  if (remainder != nullptr) *remainder = rest;
  return quotient;
}

uint64_t Magnitude(std::int64_t value) {
  return value < 0 ? 0 - static_cast<uint64_t>(value)
                   : static_cast<uint64_t>(value);
}

}  // namespace

extern "C" {

uint64_t __udivmoddi4(uint64_t dividend, uint64_t divisor,
                      uint64_t* remainder) {
  return DivideUnsigned(dividend, divisor, remainder);
}

uint64_t __udivdi3(uint64_t dividend, uint64_t divisor) {
  return DivideUnsigned(dividend, divisor, nullptr);
}

uint64_t __umoddi3(uint64_t dividend, uint64_t divisor) {
  uint64_t remainder;
  DivideUnsigned(dividend, divisor, &remainder);
  return remainder;
}

// The quotient rounds toward zero and the remainder takes the dividend's
// sign, as C++ says.
std::int64_t __divmoddi4(std::int64_t dividend, std::int64_t divisor,
                         std::int64_t* remainder) {
  uint64_t rest;
  uint64_t quotient =
      DivideUnsigned(Magnitude(dividend), Magnitude(divisor), &rest);
  if ((dividend < 0) != (divisor < 0)) quotient = 0 - quotient;
  if (dividend < 0) rest = 0 - rest;
  if (remainder != nullptr) *remainder = static_cast<std::int64_t>(rest);
  return static_cast<std::int64_t>(quotient);
}

std::int64_t __divdi3(std::int64_t dividend, std::int64_t divisor) {
  return __divmoddi4(dividend, divisor, nullptr);
}

std::int64_t __moddi3(std::int64_t dividend, std::int64_t divisor) {
  std::int64_t remainder;
  __divmoddi4(dividend, divisor, &remainder);
  return remainder;
}

}  // extern "C"
