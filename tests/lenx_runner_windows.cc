#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "lenx_runner.h"

namespace lenx::testing {
namespace {

constexpr auto kTimeLimit = std::chrono::seconds(20);

// The full name, since the child starts in another directory; a name rooted
// without a drive (as the build gives it under wine) is taken on this
// process's own drive.
std::string BinaryPath() {
  const char* path = std::getenv("LENX_BINARY");
  if (path == nullptr || *path == '\0') {
    throw std::runtime_error("LENX_BINARY does not name the lenx binary");
  }
  char full[MAX_PATH];
  const DWORD length = GetFullPathNameA(path, MAX_PATH, full, nullptr);
  if (length == 0 || length >= MAX_PATH) {
    throw std::runtime_error(std::string("cannot resolve ") + path);
  }
  return full;
}

// Quotes word so that the C runtime's command-line parser hands it back as
// it is: backslashes count only before a quote.
std::string Quoted(const std::string& word) {
  if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos) {
    return word;
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }
  void Close() {
    if (handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr) {
      (void)CloseHandle(handle_);
    }
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

}  // namespace

// No account opens a read-only file for writing on Windows, so there are no
// privileges to drop.
bool RunningAsRoot() { return false; }

RunResult RunLenx(const std::string& directory,
                  const std::vector<std::string>& operands, RunAs run_as) {
  if (run_as == RunAs::kUnprivileged) {
    throw std::runtime_error("no unprivileged runs on Windows");
  }
  const std::string binary = BinaryPath();
  std::string command_line = Quoted(binary);
  for (const std::string& operand : operands) {
    command_line += ' ';
    command_line += Quoted(operand);
  }

  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle read_end;
  Handle write_end;
  if (!CreatePipe(read_end.out(), write_end.out(), &inherited, 0) ||
      !SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  Handle no_input(CreateFileA("NUL", GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                              OPEN_EXISTING, 0, nullptr));
  if (no_input.get() == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot open NUL");
  }

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = no_input.get();
  startup.hStdOutput = write_end.get();
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(binary.c_str(), command_line.data(), nullptr, nullptr,
                      TRUE, CREATE_NO_WINDOW, nullptr, directory.c_str(),
                      &startup, &process)) {
    throw std::runtime_error("cannot start " + binary);
  }
  Handle child(process.hProcess);
  (void)CloseHandle(process.hThread);
  // Only the child may hold the write end now, so the reader sees the end of
  // the output once the child is gone.
  write_end.Close();
  no_input.Close();

  RunResult result;
  std::thread reader([&read_end, &result] {
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(read_end.get(), chunk, sizeof chunk, &got, nullptr) &&
           got > 0) {
      result.output.append(chunk, got);
    }
  });
  const auto limit =
      std::chrono::duration_cast<std::chrono::milliseconds>(kTimeLimit);
  if (WaitForSingleObject(child.get(), static_cast<DWORD>(limit.count())) !=
      WAIT_OBJECT_0) {
    result.timed_out = true;
    (void)TerminateProcess(child.get(), 1);
    (void)WaitForSingleObject(child.get(), INFINITE);
  }
  reader.join();
  DWORD exit_code = 0;
  if (!result.timed_out && GetExitCodeProcess(child.get(), &exit_code)) {
    result.status = static_cast<int>(exit_code);
  }
  return result;
}

}  // namespace lenx::testing
