// Console text: how names and numbers are shown in lenx's messages.
#ifndef LENX_CONSOLE_H_
#define LENX_CONSOLE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace lenx {

// Every message starts on a line of its own; on the console that lenx was
// made for, a line end is CR LF, and scripts compare these bytes exactly.
inline constexpr std::string_view kLineEnd = "\r\n";

// The name as messages show it: ASCII a to z in capitals, every other byte
// as it is.
std::string ShownName(std::string_view name);

// A signed decimal number, with a minus sign only when it is negative.
std::string Decimal(std::int64_t number);

}  // namespace lenx

#endif  // LENX_CONSOLE_H_
