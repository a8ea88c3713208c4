// Text between UTF-8, which lenx keeps names in, and UTF-16, which Windows
// keeps them in; the Windows host's, and the tests'.
#ifndef LENX_HOST_DEFAULTS_UTF16_H_
#define LENX_HOST_DEFAULTS_UTF16_H_

#include <string>
#include <string_view>

namespace lenx {

// UTF-16 as UTF-8. A lone surrogate, which a Windows name may hold and
// strict UTF-8 cannot carry, is kept in the three-byte form UTF-8 would
// give it, so that every name comes back exactly.
std::string Utf8FromUtf16(std::u16string_view text);

// The inverse of Utf8FromUtf16. Bytes that are no UTF-8 at all become
// U+FFFD, one for each byte.
std::u16string Utf16FromUtf8(std::string_view text);

}  // namespace lenx

#endif  // LENX_HOST_DEFAULTS_UTF16_H_
