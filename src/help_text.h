// lenx's own help, for a person who asks what it does (--help alone): how
// to call it, what its operands and options take, what its statuses mean.
#ifndef LENX_HELP_TEXT_H_
#define LENX_HELP_TEXT_H_

#include <string>

namespace lenx {

// The help, lines ended with '\n' (the console gives each the host's line
// end); the switches and options come from their tables.
std::string HelpText();

}  // namespace lenx

#endif  // LENX_HELP_TEXT_H_
