#include "number.h"

#include <limits>

namespace lenx {
namespace {

bool IsBlank(char c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' ||
         c == ' ';
}

// Two's complement reading of a 32-bit residue, written out so that it does
// not depend on how the compiler converts an out-of-range unsigned value.
std::int32_t AsSigned32(std::uint32_t value) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::int32_t>::max();
  if (value <= kMax) return static_cast<std::int32_t>(value);
  return -static_cast<std::int32_t>(~value) - 1;
}

}  // namespace

std::uint32_t ReadDecimal(const char* text) {
  if (text == nullptr) return 0;
  while (IsBlank(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = (*text++ == '-');
  std::uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10u + static_cast<std::uint32_t>(*text - '0');
  }
  return negative ? 0u - value : value;
}

std::int32_t ParseTargetLength(const char* text) {
  return AsSigned32(ReadDecimal(text));
}

unsigned char ParseFillByte(const char* text) {
  return static_cast<unsigned char>(ReadDecimal(text) & 0xFFu);
}

}  // namespace lenx
