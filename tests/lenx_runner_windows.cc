#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "lenx_runner.h"

namespace lenx::testing {
namespace {

// Only a run that hangs takes this long, however busy the machine.
constexpr auto kTimeLimit = std::chrono::seconds(60);

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                          static_cast<int>(utf8.size()), nullptr, 0);
  if (length <= 0) throw std::runtime_error("not UTF-8: " + utf8);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  (void)MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                            static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

// The full name, since the child starts in another directory; a name rooted
// without a drive (as the build gives it under wine) is taken on this
// process's own drive. A run that asks for a log of its calls
// (LENX_CALL_LOG) runs the build that writes one, LENX_TRACED_BINARY.
std::wstring BinaryPath(const RunOptions& options) {
  const wchar_t* variable = L"LENX_BINARY";
  for (const std::string& setting : options.environment) {
    if (setting.rfind("LENX_CALL_LOG=", 0) == 0) {
      variable = L"LENX_TRACED_BINARY";
    }
  }
  const wchar_t* path = _wgetenv(variable);
  if (path == nullptr || *path == L'\0') {
    throw std::runtime_error(
        "LENX_BINARY or LENX_TRACED_BINARY names no "
        "lenx binary");
  }
  const DWORD size = GetFullPathNameW(path, 0, nullptr, nullptr);
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(path, size, full.data(), nullptr);
  if (size == 0 || length == 0 || length >= size) {
    throw std::runtime_error("cannot resolve LENX_BINARY");
  }
  full.resize(length);
  return full;
}

// Quotes word so that the command-line parser hands it back as it is:
// backslashes count only before a quote.
std::wstring Quoted(const std::wstring& word, bool always) {
  if (!always && !word.empty() &&
      word.find_first_of(L" \t\"") == std::wstring::npos) {
    return word;
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

// This process's environment with settings (NAME=VALUE) put in, as the
// block CreateProcessW takes.
std::wstring EnvironmentWith(const std::vector<std::string>& settings) {
  std::vector<std::wstring> added;
  for (const std::string& setting : settings) added.push_back(Wide(setting));
  std::wstring block;
  wchar_t* const inherited = GetEnvironmentStringsW();
  for (const wchar_t* entry = inherited; entry != nullptr && *entry != L'\0';
       entry += wcslen(entry) + 1) {
    const std::wstring text(entry);
    bool replaced = false;
    for (const std::wstring& setting : added) {
      const std::size_t equals = setting.find(L'=');
      replaced = replaced ||
                 (text.size() > equals &&
                  CompareStringOrdinal(
                      text.data(), static_cast<int>(equals + 1), setting.data(),
                      static_cast<int>(equals + 1), TRUE) == CSTR_EQUAL);
    }
    if (!replaced) block += text + L'\0';
  }
  (void)FreeEnvironmentStringsW(inherited);
  for (const std::wstring& setting : added) block += setting + L'\0';
  block += L'\0';
  return block;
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

// A pipe whose write end the child inherits and whose read end stays here.
struct Pipe {
  Handle read_end;
  Handle write_end;
};

void MakePipe(Pipe* pipe) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!CreatePipe(pipe->read_end.out(), pipe->write_end.out(), &inherited, 0) ||
      !SetHandleInformation(pipe->read_end.get(), HANDLE_FLAG_INHERIT, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
}

void ReadAll(HANDLE from, std::string* into) {
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(from, chunk, sizeof chunk, &got, nullptr) && got > 0) {
    into->append(chunk, got);
  }
}

}  // namespace

// No account opens a read-only file for writing on Windows, so there are no
// privileges to drop.
bool RunningAsRoot() { return false; }

struct LenxProcess::State {
  Handle child;
  // In a job of its own, so that a lenx started by cmd dies with cmd.
  Handle job;
  Pipe output;
  Pipe errors;
  std::thread output_reader;
  std::thread error_reader;
  std::chrono::steady_clock::time_point deadline;
  bool waited = false;
  bool killed = false;
  RunResult result;
};

LenxProcess::LenxProcess(std::unique_ptr<State> state)
    : state_(std::move(state)) {}
LenxProcess::LenxProcess(LenxProcess&&) noexcept = default;
LenxProcess& LenxProcess::operator=(LenxProcess&&) noexcept = default;

LenxProcess::~LenxProcess() {
  if (state_ == nullptr || state_->waited) return;
  Kill();
  (void)Wait();
}

RunResult LenxProcess::Wait() {
  State& state = *state_;
  if (state.waited) return state.result;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      state.deadline - std::chrono::steady_clock::now());
  if (WaitForSingleObject(state.child.get(),
                          static_cast<DWORD>(std::max<long long>(
                              0, left.count()))) != WAIT_OBJECT_0) {
    state.result.timed_out = true;
    (void)TerminateJobObject(state.job.get(), 1);
    (void)WaitForSingleObject(state.child.get(), INFINITE);
  }
  state.output_reader.join();
  state.error_reader.join();
  DWORD exit_code = 0;
  if (!state.result.timed_out && !state.killed &&
      GetExitCodeProcess(state.child.get(), &exit_code)) {
    state.result.status = static_cast<int>(exit_code);
  }
  state.waited = true;
  return state.result;
}

bool LenxProcess::EndsWithin(std::chrono::milliseconds limit) {
  return state_->waited ||
         WaitForSingleObject(state_->child.get(),
                             static_cast<DWORD>(limit.count())) ==
             WAIT_OBJECT_0;
}

void LenxProcess::Kill() {
  // Ended as a killed process ends, with no chance to clean up; a status
  // chosen by the killer says nothing of lenx.
  if (WaitForSingleObject(state_->child.get(), 0) == WAIT_OBJECT_0) return;
  state_->killed = true;
  (void)TerminateJobObject(state_->job.get(), 137);
  (void)WaitForSingleObject(state_->child.get(), INFINITE);
}

LenxProcess StartLenx(const std::string& directory,
                      const std::vector<std::string>& operands,
                      const RunOptions& options) {
  if (options.run_as == RunAs::kUnprivileged) {
    throw std::runtime_error("no unprivileged runs on Windows");
  }
  if (!options.signal_after.empty()) {
    throw std::runtime_error("no signals to send on Windows");
  }
  const bool through_cmd = options.console_code_page != 0;
  const std::wstring binary = BinaryPath(options);
  std::wstring command_line = Quoted(binary, through_cmd);
  for (const std::string& operand : operands) {
    // cmd would expand a % and end the quoting at a quote.
    if (through_cmd && operand.find_first_of("%\"") != std::string::npos) {
      throw std::runtime_error("cmd cannot pass on " + operand);
    }
    command_line += L' ';
    command_line += Quoted(Wide(operand), through_cmd);
  }
  std::wstring application = binary;
  if (through_cmd) {
    // The console's code page is the console's, so it is set by a program
    // that shares it with lenx and then starts lenx. With /s, cmd takes what
    // lies between the outer quotes as it is.
    command_line = L"cmd.exe /d /s /c \"chcp " +
                   std::to_wstring(options.console_code_page) + L" >nul & " +
                   command_line + L"\"";
    application.clear();
  }

  auto state = std::make_unique<LenxProcess::State>();
  MakePipe(&state->output);
  MakePipe(&state->errors);
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle no_input(CreateFileW(L"NUL", GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                              OPEN_EXISTING, 0, nullptr));
  if (no_input.get() == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot open NUL");
  }
  std::wstring environment = EnvironmentWith(options.environment);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = no_input.get();
  startup.hStdOutput =
      options.without_output_handles ? nullptr : state->output.write_end.get();
  startup.hStdError =
      options.without_output_handles ? nullptr : state->errors.write_end.get();
  PROCESS_INFORMATION process{};
  const std::wstring wide_directory = Wide(directory);
  if (!CreateProcessW(
          application.empty() ? nullptr : application.c_str(),
          command_line.data(), nullptr, nullptr, TRUE,
          CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED,
          environment.data(), wide_directory.c_str(), &startup, &process)) {
    throw std::runtime_error("cannot start lenx");
  }
  *state->child.out() = process.hProcess;
  // Started only once it is in the job.
  *state->job.out() = CreateJobObjectW(nullptr, nullptr);
  if (state->job.get() == nullptr ||
      !AssignProcessToJobObject(state->job.get(), state->child.get())) {
    (void)TerminateProcess(state->child.get(), 1);
    (void)CloseHandle(process.hThread);
    throw std::runtime_error("cannot put lenx in a job");
  }
  (void)ResumeThread(process.hThread);
  (void)CloseHandle(process.hThread);
  state->deadline = std::chrono::steady_clock::now() + kTimeLimit;
  // Only the child may hold the write ends now, so the readers see the end
  // of the output once the child is gone.
  state->output.write_end.Close();
  state->errors.write_end.Close();
  no_input.Close();
  state->output_reader =
      std::thread(ReadAll, state->output.read_end.get(), &state->result.output);
  state->error_reader =
      std::thread(ReadAll, state->errors.read_end.get(), &state->result.errors);
  return LenxProcess(std::move(state));
}

RunResult RunLenx(const std::string& directory,
                  const std::vector<std::string>& operands,
                  const RunOptions& options) {
  return StartLenx(directory, operands, options).Wait();
}

}  // namespace lenx::testing
