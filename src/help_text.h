// lenx's own help, for a person who asks what it does (--help alone): how
// to call it, what its operands and options take, what its statuses mean.
#ifndef LENX_HELP_TEXT_H_
#define LENX_HELP_TEXT_H_

#include <string_view>

namespace lenx {

// Hands each line of the help, without its line end, to write_line, one
// after the other; the switches and options come from their tables. Line
// by line, so that no more than a line is ever held at once (DOS has
// little room for it).
void WriteHelp(void (*write_line)(std::string_view line));

}  // namespace lenx

#endif  // LENX_HELP_TEXT_H_
