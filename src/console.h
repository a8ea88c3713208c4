// What lenx says and how a run ends: the console (standard output), the
// reasons on standard error, how names and numbers are shown in them, and
// Stop, the one way a run ends.
#ifndef LENX_CONSOLE_H_
#define LENX_CONSOLE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "exit_status.h"
#include "reasons.h"

namespace lenx {

// Every message starts on a line of its own; on the console that lenx was
// made for, a line end is CR LF, and scripts compare these bytes exactly.
inline constexpr std::string_view kLineEnd = "\r\n";

// The name as messages show it: ASCII a to z in capitals, every other byte
// as it is.
std::string ShownName(std::string_view name);

// A signed decimal number, with a minus sign only when it is negative.
std::string Decimal(std::int64_t number);

// With quiet set (--quiet), nothing more goes to standard output: not the
// banner, the usage text, a refusal, a progress line, the help or the
// version. Standard error says all it would have said.
void SetQuiet(bool quiet);

// Writes the bytes to the console (standard output), unless lenx is quiet,
// with the next bytes that go out: so the banner and the line that says
// what the rewrite does leave in one write, and whatever else is said or
// waited for first (a reason on standard error, a lock's wait, the end of
// the run) sends them ahead of it.
void Say(std::string_view bytes);

// Sends what Say holds: before lenx starts work that may take long, and
// before it says or waits for anything else.
void FlushConsole();

// Writes text and this host's line end to standard output, unless lenx is
// quiet: for lenx's own texts (--help, --version), which are not the
// console's CR LF texts.
void SayLine(std::string_view text);

// Writes message (when not empty) to the console and ends the process with
// status; a signal that asked lenx to stop ends it as that signal would
// instead. This is lenx's one way to end a run, whether it succeeded or not.
[[noreturn]] void Stop(ExitStatus status, std::string_view message = {});

// Tells standard error why name failed, as "lenx: NAME: REASON", so that a
// failure's cause is known while standard output keeps its fixed texts.
void Complain(std::string_view name, std::string_view reason);

// Tells standard error what is wrong with the command line as a whole, as
// "lenx: REASON" ("missing LENGTH").
void Explain(std::string_view reason);

// A failure's end: says on standard error why name failed ("interrupted"
// when a signal cut the failing call short), then Stops with status and
// message (the console text of the case, if it has one).
[[noreturn]] void Fail(ExitStatus status, std::string_view name,
                       std::string_view reason, std::string_view message = {});

}  // namespace lenx

#endif  // LENX_CONSOLE_H_
