#include "console.h"

#include <cstring>

#include "ascii.h"
#include "host.h"
#include "host_limits.h"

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
  FlushConsole();
  WriteErrorLine(line);
}

// Room for the banner and the line that says what the rewrite does, with a
// long name in it; what does not fit goes out at once.
char unsent[kGathersConsoleWrites ? 512 : 1];
std::size_t unsent_size = 0;

}  // namespace

void SetQuiet(bool quiet) { quiet_run = quiet; }

void Say(std::string_view bytes) {
  if (quiet_run) return;
  if (!kGathersConsoleWrites) return WriteConsole(bytes);
  if (bytes.size() > sizeof unsent - unsent_size) {
    FlushConsole();
    if (bytes.size() > sizeof unsent) return WriteConsole(bytes);
  }
  std::memcpy(unsent + unsent_size, bytes.data(), bytes.size());
  unsent_size += bytes.size();
}

void FlushConsole() {
  if (!kGathersConsoleWrites || unsent_size == 0) return;
  const std::size_t size = unsent_size;
  unsent_size = 0;
  WriteConsole(std::string_view(unsent, size));
}

void SayLine(std::string_view text) {
  FlushConsole();
  if (!quiet_run) WriteOutputLine(text);
}

std::string ShownName(std::string_view name) {
  std::string shown(name);
  for (char& c : shown) c = AsciiUpper(c);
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
  FlushConsole();
  // Told to stop on the way, lenx ends as the signal would have ended it,
  // whatever it was about to report.
  if (InterruptingSignal() != 0) EndAsInterrupted(InterruptingSignal());
  EndProcess(status);
}

}  // namespace lenx
