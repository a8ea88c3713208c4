// How a line goes to standard output and error on every host: the text and
// the host's line end in one write, through the host's own WriteConsole and
// WriteError.
#include <string>
#include <string_view>

#include "host.h"

namespace lenx {
namespace {

void WriteLine(void (*write)(std::string_view), std::string_view text) {
  std::string line(text);
  line += kHostLineEnd;
  write(line);
}

}  // namespace

void WriteErrorLine(std::string_view text) { WriteLine(WriteError, text); }

void WriteOutputLine(std::string_view text) { WriteLine(WriteConsole, text); }

}  // namespace lenx
