#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "lenx_runner.h"

namespace lenx::testing {
namespace {

constexpr auto kTimeLimit = std::chrono::seconds(20);

std::string BinaryPath() {
  const char* path = std::getenv("LENX_BINARY");
  if (path == nullptr || *path == '\0') {
    throw std::runtime_error("LENX_BINARY does not name the lenx binary");
  }
  return path;
}

}  // namespace

bool RunningAsRoot() { return geteuid() == 0; }

RunResult RunLenx(const std::string& directory,
                  const std::vector<std::string>& operands, RunAs run_as) {
  std::vector<std::string> command;
  if (run_as == RunAs::kUnprivileged && RunningAsRoot()) {
    command = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  command.push_back(BinaryPath());
  command.insert(command.end(), operands.begin(), operands.end());
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const int no_input = open("/dev/null", O_RDONLY);
    if (no_input < 0 || dup2(no_input, STDIN_FILENO) < 0 ||
        dup2(pipe_fds[1], STDOUT_FILENO) < 0 || chdir(directory.c_str()) != 0) {
      _exit(127);
    }
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);

  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(child, SIGKILL);
      break;
    }
    pollfd readable{pipe_fds[0], POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t got = read(pipe_fds[0], chunk, sizeof chunk);
    if (got <= 0) break;
    result.output.append(chunk, static_cast<std::size_t>(got));
  }
  close(pipe_fds[0]);
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  return result;
}

}  // namespace lenx::testing
