// The numeric operands: the target length and the fill byte.
#ifndef LENX_NUMBER_H_
#define LENX_NUMBER_H_

#include <cstdint>
#include <optional>

namespace lenx {

// Reads text as a length in bytes: blanks (tab, line feed, vertical tab,
// form feed, carriage return, space), one optional '+' or '-', one or more
// decimal digits, an optional size suffix, blanks, and nothing else. A
// suffix is one of K M G T P E in either case, alone or followed by "iB"
// (powers of 1024: "1k" = "1KiB" = 1024) or by "B" (powers of 1000:
// "1kB" = 1000). Or, in place of the digits and the suffix, "0x" or "0X"
// and one or more hexadecimal digits in either case ("0x100000" = 1048576).
// The value must lie within -largest - 1 to largest, the
// host's signed length. Returns nullopt for any other text, for a value out
// of that range (never wrapped) and for a null text.
std::optional<std::int64_t> ParseTargetLength(const char* text,
                                              std::int64_t largest);

// Reads text as a fill byte: blanks, then decimal digits worth 0 to 255 with
// an optional '+'; or '-' and digits worth 1 to 128, meaning 256 less that
// (so -1 is 255); or "0x" or "0X" and one or two hexadecimal digits in
// either case; then blanks. Returns nullopt for anything else, 256, an empty
// text and a null text included.
std::optional<unsigned char> ParseFillByte(const char* text);

}  // namespace lenx

#endif  // LENX_NUMBER_H_
