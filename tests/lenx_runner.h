// Runs the built lenx binary as a separate process, the way a script does:
// the one place where the tests start a process.
#ifndef LENX_TESTS_LENX_RUNNER_H_
#define LENX_TESTS_LENX_RUNNER_H_

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace lenx::testing {

struct RunResult {
  std::string output;  // every byte lenx wrote to standard output
  std::string errors;  // every byte lenx wrote to standard error
  int status = -1;     // the exit status, or -1 when it did not exit
  int signal = 0;      // the signal that ended lenx, or 0
  bool timed_out = false;
};

enum class RunAs {
  kSelf,
  // An unprivileged user, so that permissions mean something even when the
  // tests run as root. POSIX only: Windows runs refuse it.
  kUnprivileged,
};

struct RunOptions {
  RunAs run_as = RunAs::kSelf;
  // NAME=VALUE settings added to the environment lenx inherits.
  std::vector<std::string> environment;
  // When not empty, lenx is sent signal_number as soon as its standard
  // output holds this text. POSIX only.
  std::string signal_after;
  int signal_number = 0;
#ifdef _WIN32
  // When not 0, lenx runs in a console whose output code page is this one
  // (set by cmd's chcp), instead of in a console of the system's default.
  unsigned console_code_page = 0;
  // lenx starts with no standard output and no standard error handle at
  // all, as a program started without them does; output stays empty.
  bool without_output_handles = false;
#else
  // When not -1, lenx's standard output (or error) is this descriptor of
  // the test's, a pipe or a terminal, instead of a pipe that the runner
  // reads; nothing of it is collected then.
  int output_descriptor = -1;
  int error_descriptor = -1;
  // Signals that lenx starts with ignored, as nohup or a shell's background
  // job leaves them.
  std::vector<int> ignored_signals;
#endif
};

// A run of lenx under way. Ended (killed, if need be) and waited for when
// it goes, so that no run outlives its test.
class LenxProcess {
 public:
  struct State;  // the host's
  explicit LenxProcess(std::unique_ptr<State> state);
  LenxProcess(LenxProcess&&) noexcept;
  LenxProcess& operator=(LenxProcess&&) noexcept;
  ~LenxProcess();

  // Waits for lenx to end, killing it when it has not within a minute of
  // its start (a hang); what it wrote, and how it ended. Once only.
  RunResult Wait();
  // Whether lenx ends by itself within limit; Wait says how, at once then.
  bool EndsWithin(std::chrono::milliseconds limit);
  // Ends lenx as a kill does: SIGKILL, or the system's termination.
  void Kill();
#ifndef _WIN32
  void Signal(int signal_number);
#endif

 private:
  std::unique_ptr<State> state_;
};

// Starts lenx with operands in directory, with nothing on standard input.
// Operands and the directory are UTF-8; on Windows they reach lenx as
// UTF-16, whole. The binary is named by the LENX_BINARY environment
// variable.
LenxProcess StartLenx(const std::string& directory,
                      const std::vector<std::string>& operands,
                      const RunOptions& options = {});

// Starts lenx and waits for it to end.
RunResult RunLenx(const std::string& directory,
                  const std::vector<std::string>& operands,
                  const RunOptions& options);
inline RunResult RunLenx(const std::string& directory,
                         const std::vector<std::string>& operands,
                         RunAs run_as = RunAs::kSelf) {
  RunOptions options;
  options.run_as = run_as;
  return RunLenx(directory, operands, options);
}

#ifndef _WIN32
// Runs a bash script in directory, as RunLenx runs lenx, with LENX_BINARY
// naming lenx: for what only a shell sets up (closed descriptors, limits).
RunResult RunScript(const std::string& directory, const std::string& script,
                    const RunOptions& options = {});
#endif

// Whether the tests run with the privileges that ignore permissions (never
// on Windows, where nobody writes a read-only file).
bool RunningAsRoot();

}  // namespace lenx::testing

#endif  // LENX_TESTS_LENX_RUNNER_H_
