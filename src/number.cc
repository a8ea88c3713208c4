#include "number.h"

#include <string_view>

#include "ascii.h"

namespace lenx {
namespace {

bool IsBlank(char c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' ||
         c == ' ';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The text without the blanks around it.
std::string_view Trimmed(const char* text) {
  std::string_view view(text);
  while (!view.empty() && IsBlank(view.front())) view.remove_prefix(1);
  while (!view.empty() && IsBlank(view.back())) view.remove_suffix(1);
  return view;
}

// Reads the decimal digits at the start of text, as many as there are, and
// removes them from it. False when there are none or their value is above
// most; value is then meaningless. Stopping at most keeps the arithmetic
// from ever overflowing, however many digits are typed.
bool TakeDigits(std::string_view* text, std::uint64_t most,
                std::uint64_t* value) {
  if (text->empty() || !IsDigit(text->front())) return false;
  *value = 0;
  while (!text->empty() && IsDigit(text->front())) {
    const std::uint64_t digit = static_cast<std::uint64_t>(text->front() - '0');
    if (digit > most || *value > (most - digit) / 10) return false;
    *value = *value * 10 + digit;
    text->remove_prefix(1);
  }
  return true;
}

// What the size suffix multiplies by: 1 for none, 0 for a text that is no
// suffix.
std::uint64_t SuffixMultiplier(std::string_view suffix) {
  if (suffix.empty()) return 1;
  constexpr std::string_view kLetters = "kmgtpe";
  char letter = suffix.front();
  letter = AsciiLower(letter);
  const std::size_t power = kLetters.find(letter);
  if (power == std::string_view::npos) return 0;
  suffix.remove_prefix(1);
  std::uint64_t base = 0;
  if (suffix.empty() || suffix == "iB") {
    base = 1024;
  } else if (suffix == "B") {
    base = 1000;
  } else {
    return 0;
  }
  std::uint64_t multiplier = 1;
  for (std::size_t i = 0; i <= power; ++i) multiplier *= base;
  return multiplier;
}

int HexDigitValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsHexPrefix(std::string_view text) {
  return text.size() >= 2 && text[0] == '0' &&
         (text[1] == 'x' || text[1] == 'X');
}

// Reads text, which begins with "0x" or "0X", to its end as hexadecimal
// digits, and removes it. False when no digit follows the prefix, anything
// else does, or the value is above most.
bool TakeHexDigits(std::string_view* text, std::uint64_t most,
                   std::uint64_t* value) {
  text->remove_prefix(2);
  if (text->empty()) return false;
  *value = 0;
  for (const char c : *text) {
    const int digit = HexDigitValue(c);
    if (digit < 0) return false;
    const std::uint64_t digit_value = static_cast<std::uint64_t>(digit);
    if (digit_value > most || *value > (most - digit_value) / 16) {
      return false;
    }
    *value = *value * 16 + digit_value;
  }
  text->remove_prefix(text->size());
  return true;
}

}  // namespace

std::optional<std::int64_t> ParseTargetLength(const char* text,
                                              std::int64_t largest) {
  if (text == nullptr || largest < 0) return std::nullopt;
  std::string_view rest = Trimmed(text);
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  // The most negative value is one further from 0 than the largest.
  const std::uint64_t most =
      static_cast<std::uint64_t>(largest) + (negative ? 1u : 0u);
  std::uint64_t magnitude = 0;
  if (IsHexPrefix(rest)) {
    // A hexadecimal length is written as firmware sizes are, without a
    // suffix: "0x1k" is a slip, not 1024 times 1.
    if (!TakeHexDigits(&rest, most, &magnitude)) return std::nullopt;
  } else if (!TakeDigits(&rest, most, &magnitude)) {
    return std::nullopt;
  }
  const std::uint64_t multiplier = SuffixMultiplier(rest);
  if (multiplier == 0 || magnitude > most / multiplier) return std::nullopt;
  magnitude *= multiplier;
  if (!negative) return static_cast<std::int64_t>(magnitude);
  if (magnitude == 0) return 0;
  // Negated one short of the magnitude, so that the most negative value is
  // reached without ever holding its positive counterpart.
  return -static_cast<std::int64_t>(magnitude - 1) - 1;
}

std::optional<unsigned char> ParseFillByte(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::string_view rest = Trimmed(text);
  if (rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    rest.remove_prefix(2);
    if (rest.size() > 2) return std::nullopt;
    int value = 0;
    for (const char c : rest) {
      const int digit = HexDigitValue(c);
      if (digit < 0) return std::nullopt;
      value = value * 16 + digit;
    }
    return static_cast<unsigned char>(value);
  }
  const bool negative = !rest.empty() && rest.front() == '-';
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    rest.remove_prefix(1);
  }
  std::uint64_t value = 0;
  if (!TakeDigits(&rest, negative ? 128 : 255, &value) || !rest.empty()) {
    return std::nullopt;
  }
  if (!negative) return static_cast<unsigned char>(value);
  if (value == 0) return std::nullopt;  // -0 names no byte
  return static_cast<unsigned char>(256 - value);
}

}  // namespace lenx
