// ASCII's letters in the other case, every other byte as it is: names and
// words compared or shown whatever the locale or code page.
#ifndef LENX_ASCII_H_
#define LENX_ASCII_H_

namespace lenx {

constexpr char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace lenx

#endif  // LENX_ASCII_H_
