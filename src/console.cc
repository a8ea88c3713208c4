#include "console.h"

#include "host.h"

namespace lenx {
namespace {

bool quiet_run = false;

// One line, whatever a name holds: a line end or a terminal's escape in it
// would otherwise forge lines or codes on the reader's screen.
void WriteReasonLine(std::string line) {
  for (char& c : line) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  WriteErrorLine(line);
}

}  // namespace

void SetQuiet(bool quiet) { quiet_run = quiet; }

void Say(std::string_view bytes) {
  if (!quiet_run) WriteConsole(bytes);
}

void SayLine(std::string_view text) {
  if (!quiet_run) WriteOutputLine(text);
}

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
  WriteReasonLine(line);
}

void Explain(std::string_view reason) {
  std::string line = "lenx: ";
  line += reason;
  WriteReasonLine(line);
}

void Fail(ExitStatus status, std::string_view name, std::string_view reason,
          std::string_view message) {
  // A call that the signal cut short failed because of it, not on its own.
  Complain(name, InterruptingSignal() != 0 ? kInterrupted : reason);
  Stop(status, message);
}

void Stop(ExitStatus status, std::string_view message) {
  if (!message.empty()) Say(message);
  // Told to stop on the way, lenx ends as the signal would have ended it,
  // whatever it was about to report.
  if (InterruptingSignal() != 0) EndAsInterrupted(InterruptingSignal());
  EndProcess(status);
}

}  // namespace lenx
