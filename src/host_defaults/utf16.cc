/*
 * Both directions walk their input once, gather one code point at a time into a 32-bit value and
 * write it out in the other encoding. Neither reports an error: surrogate values pass through as
 * ordinary three-byte codes.
 */
#include "host_defaults/utf16.h"

#include <cstdint>

namespace lenx {

std::string Utf8FromUtf16(std::u16string_view wide) {
  std::string narrow;
  narrow.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    std::uint32_t code = wide[i];
    // A high surrogate counts as a pair only with a low one right after it: D83D DE00 gives
    // 0x10000 + 0xF400 + 0x200 = 0x1F600. Any other surrogate falls through to the three-byte
    // branch.
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < wide.size() &&
        wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    }
    if (code < 0x80) {
      narrow += static_cast<char>(code);
    } else if (code < 0x800) {
      narrow += static_cast<char>(0xC0 | (code >> 6));
      narrow += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      narrow += static_cast<char>(0xE0 | (code >> 12));
      narrow += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      narrow += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      narrow += static_cast<char>(0xF0 | (code >> 18));
      narrow += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      narrow += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      narrow += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return narrow;
}

std::u16string Utf16FromUtf8(std::string_view narrow) {
  std::u16string wide;
  wide.reserve(narrow.size());
  std::size_t i = 0;
  while (i < narrow.size()) {
    const unsigned char lead = static_cast<unsigned char>(narrow[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      length = 1;
      code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code = lead & 0x07;
    }
    // A length still 0 means the byte cannot start a sequence. The bounds test comes first, so the
    // loop never reads past the end.
    bool whole = length != 0 && i + length <= narrow.size();
    for (std::size_t k = 1; whole && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(narrow[i + k]);
      whole = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    // Only one byte is skipped, so the next is tried as a lead: E2 82 41 gives two U+FFFD, then A.
    if (!whole) {
      wide += u'\xFFFD';
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      wide += static_cast<char16_t>(0xD800 + (code >> 10));
      wide += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      // Surrogates are let through here, so ED A0 80 becomes D800 again.
      wide += static_cast<char16_t>(code);
    }
    i += length;
  }
  return wide;
}

}  // namespace lenx
