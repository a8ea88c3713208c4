#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "lenx_runner.h"

namespace lenx::testing {
namespace {

using Clock = std::chrono::steady_clock;
// Only a run that hangs takes this long, however busy the machine.
constexpr auto kTimeLimit = std::chrono::seconds(60);

std::string BinaryPath() {
  const char* path = std::getenv("LENX_BINARY");
  if (path == nullptr || *path == '\0') {
    throw std::runtime_error("LENX_BINARY does not name the lenx binary");
  }
  return path;
}

// The binary for a run with these settings. A static lenx never loads an
// LD_PRELOAD library, so a run that asks for one (the fault library) runs
// the dynamic build of the same code, named by LENX_PRELOADABLE_BINARY,
// where there is one. Chosen here, so that the binary is what setpriv runs:
// a second exec by a user who dropped root's rights could not reach a build
// tree that only root may search.
std::string BinaryFor(const RunOptions& options) {
  const char* preloadable = std::getenv("LENX_PRELOADABLE_BINARY");
  if (preloadable != nullptr && *preloadable != '\0') {
    for (const std::string& setting : options.environment) {
      if (setting.rfind("LD_PRELOAD=", 0) == 0) return preloadable;
    }
  }
  return BinaryPath();
}

}  // namespace

struct LenxProcess::State {
  pid_t child = -1;
  bool reaped = false;
  Clock::time_point deadline;
  // The read ends of the pipes of standard output and error, or -1.
  int streams[2] = {-1, -1};
  std::string signal_after;
  int signal_number = 0;
  bool signalled = true;
  RunResult result;

  // Reads what lenx writes and reaps it once it has ended, until it has or
  // until the given instant; whether it has.
  bool Follow(Clock::time_point until) {
    std::string* const collected[2] = {&result.output, &result.errors};
    while (!reaped) {
      const bool reading = streams[0] >= 0 || streams[1] >= 0;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - Clock::now());
      if (!reading) {
        int wait_status = 0;
        const pid_t ended = waitpid(child, &wait_status, WNOHANG);
        if (ended == child || ended < 0) {
          reaped = true;
          if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
          if (WIFSIGNALED(wait_status)) result.signal = WTERMSIG(wait_status);
          break;
        }
      }
      if (left.count() <= 0) return false;
      // Without pipes to read, only the process's end is waited for.
      const int timeout = reading ? static_cast<int>(left.count()) : 1;
      pollfd polled[2] = {{streams[0], POLLIN, 0}, {streams[1], POLLIN, 0}};
      if (poll(polled, 2, timeout) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (streams[i] < 0 || polled[i].revents == 0) continue;
        char chunk[4096];
        const ssize_t got = read(streams[i], chunk, sizeof chunk);
        if (got <= 0) {
          close(streams[i]);
          streams[i] = -1;
          continue;
        }
        collected[i]->append(chunk, static_cast<std::size_t>(got));
      }
      if (!signalled && result.output.find(signal_after) != std::string::npos) {
        kill(child, signal_number);
        signalled = true;
      }
    }
    for (int& stream : streams) {
      if (stream >= 0) close(stream);
      stream = -1;
    }
    return true;
  }
};

LenxProcess::LenxProcess(std::unique_ptr<State> state)
    : state_(std::move(state)) {}
LenxProcess::LenxProcess(LenxProcess&&) noexcept = default;
LenxProcess& LenxProcess::operator=(LenxProcess&&) noexcept = default;

LenxProcess::~LenxProcess() {
  if (state_ == nullptr || state_->reaped) return;
  Kill();
  (void)Wait();
}

RunResult LenxProcess::Wait() {
  if (!state_->Follow(state_->deadline)) {
    state_->result.timed_out = true;
    kill(state_->child, SIGKILL);
    (void)state_->Follow(Clock::time_point::max());
  }
  return state_->result;
}

bool LenxProcess::EndsWithin(std::chrono::milliseconds limit) {
  return state_->Follow(Clock::now() + limit);
}

void LenxProcess::Kill() { Signal(SIGKILL); }

void LenxProcess::Signal(int signal_number) {
  if (!state_->reaped) kill(state_->child, signal_number);
}

namespace {

// Starts command (its first word found on PATH) in directory.
LenxProcess Start(const std::string& directory,
                  std::vector<std::string> command, const RunOptions& options) {
  if (options.run_as == RunAs::kUnprivileged && RunningAsRoot()) {
    // setpriv execs the command itself, which reaches the binary even in a
    // build tree that the unprivileged user may not search.
    command.insert(command.begin(), {"setpriv", "--reuid=65534",
                                     "--regid=65534", "--clear-groups"});
  }
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = options.environment;

  auto state = std::make_unique<LenxProcess::State>();
  state->signal_after = options.signal_after;
  state->signal_number = options.signal_number;
  state->signalled = options.signal_after.empty();
  // What the child's standard output and error are; the pipes close on
  // exec, so that no other child started meanwhile holds them.
  int given[2] = {options.output_descriptor, options.error_descriptor};
  int pipes[2][2] = {{-1, -1}, {-1, -1}};
  for (int i = 0; i < 2; ++i) {
    if (given[i] >= 0) continue;
    if (pipe2(pipes[i], O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    given[i] = pipes[i][1];
  }
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const int no_input = open("/dev/null", O_RDONLY);
    if (no_input < 0 || dup2(no_input, STDIN_FILENO) < 0 ||
        dup2(given[0], STDOUT_FILENO) < 0 ||
        dup2(given[1], STDERR_FILENO) < 0 || chdir(directory.c_str()) != 0) {
      _exit(127);
    }
    for (std::string& setting : environment) putenv(setting.data());
    for (const int ignored : options.ignored_signals) {
      (void)signal(ignored, SIG_IGN);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  state->child = child;
  state->deadline = Clock::now() + kTimeLimit;
  for (int i = 0; i < 2; ++i) {
    if (pipes[i][0] < 0) continue;
    close(pipes[i][1]);
    state->streams[i] = pipes[i][0];
  }
  return LenxProcess(std::move(state));
}

}  // namespace

bool RunningAsRoot() { return geteuid() == 0; }

LenxProcess StartLenx(const std::string& directory,
                      const std::vector<std::string>& operands,
                      const RunOptions& options) {
  std::vector<std::string> command = {BinaryFor(options)};
  command.insert(command.end(), operands.begin(), operands.end());
  return Start(directory, std::move(command), options);
}

RunResult RunLenx(const std::string& directory,
                  const std::vector<std::string>& operands,
                  const RunOptions& options) {
  return StartLenx(directory, operands, options).Wait();
}

RunResult RunScript(const std::string& directory, const std::string& script,
                    const RunOptions& options) {
  RunOptions with_binary = options;
  with_binary.environment.push_back("LENX_BINARY=" + BinaryPath());
  return Start(directory, {"bash", "-c", script}, with_binary).Wait();
}

}  // namespace lenx::testing
