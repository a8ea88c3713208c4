#include "console.h"

#include <cstdlib>

#include "host.h"
#include "operation.h"

namespace lenx {

std::string ShownName(std::string_view name) {
  std::string shown(name);
  for (char& c : shown) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return shown;
}

std::string Decimal(std::int64_t number) { return std::to_string(number); }

void Complain(std::string_view name, std::string_view reason) {
  std::string line = "lenx: ";
  line += name;
  line += ": ";
  line += reason;
  WriteErrorLine(line);
}

void Stop(ExitStatus status, std::string_view message) {
  if (!message.empty()) WriteConsole(message);
  // exit() rather than a return, so the streams that are still open are
  // written out and closed as the process ends.
  std::exit(status);
}

}  // namespace lenx
