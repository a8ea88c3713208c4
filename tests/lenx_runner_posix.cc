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
                  const std::vector<std::string>& operands,
                  const RunOptions& options) {
  std::vector<std::string> command;
  if (options.run_as == RunAs::kUnprivileged && RunningAsRoot()) {
    command = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  command.push_back(BinaryPath());
  command.insert(command.end(), operands.begin(), operands.end());
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = options.environment;

  int output_pipe[2];
  int error_pipe[2];
  if (pipe(output_pipe) != 0 || pipe(error_pipe) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const int no_input = open("/dev/null", O_RDONLY);
    if (no_input < 0 || dup2(no_input, STDIN_FILENO) < 0 ||
        dup2(output_pipe[1], STDOUT_FILENO) < 0 ||
        dup2(error_pipe[1], STDERR_FILENO) < 0 ||
        chdir(directory.c_str()) != 0) {
      _exit(127);
    }
    for (const int fd : {output_pipe[0], output_pipe[1], error_pipe[0],
                         error_pipe[1]}) {
      close(fd);
    }
    for (std::string& setting : environment) putenv(setting.data());
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(output_pipe[1]);
  close(error_pipe[1]);

  RunResult result;
  bool signalled = options.signal_after.empty();
  const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
  pollfd streams[2] = {{output_pipe[0], POLLIN, 0}, {error_pipe[0], POLLIN, 0}};
  std::string* const collected[2] = {&result.output, &result.errors};
  int open_streams = 2;
  while (open_streams > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(child, SIGKILL);
      break;
    }
    if (poll(streams, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t got = read(streams[i].fd, chunk, sizeof chunk);
      if (got <= 0) {
        close(streams[i].fd);
        streams[i].fd = -1;
        --open_streams;
        continue;
      }
      collected[i]->append(chunk, static_cast<std::size_t>(got));
    }
    if (!signalled &&
        result.output.find(options.signal_after) != std::string::npos) {
      kill(child, options.signal_number);
      signalled = true;
    }
  }
  for (const pollfd& stream : streams) {
    if (stream.fd >= 0) close(stream.fd);
  }
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) result.signal = WTERMSIG(wait_status);
  return result;
}

}  // namespace lenx::testing
