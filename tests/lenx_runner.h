// Runs the built lenx binary as a separate process, the way a script does.
#ifndef LENX_TESTS_LENX_RUNNER_H_
#define LENX_TESTS_LENX_RUNNER_H_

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
#endif
};

// Runs lenx with operands in directory, with nothing on standard input, and
// kills it when it has not finished within a few seconds. Operands and the
// directory are UTF-8; on Windows they reach lenx as UTF-16, whole. The binary is
// named by the LENX_BINARY environment variable.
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

// Whether the tests run with the privileges that ignore permissions (never
// on Windows, where nobody writes a read-only file).
bool RunningAsRoot();

}  // namespace lenx::testing

#endif  // LENX_TESTS_LENX_RUNNER_H_
