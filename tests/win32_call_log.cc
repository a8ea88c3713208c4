// A log of the Win32 calls on which lenx's durability rests, for the tests:
// linked into lenx_traced.exe with -Wl,--wrap=__imp_NAME for each function
// below, so that lenx's own calls of NAME come here first. Each call is
// passed on unchanged and then written as one line, tab-separated, to the
// file that LENX_CALL_LOG names (UTF-8):
//
//   CreateFileW NAME ACCESS SHARING DISPOSITION FLAGS -> HANDLE
//   ReOpenFile HANDLE ACCESS SHARING FLAGS -> HANDLE
//   WriteFile HANDLE -> RESULT
//   SetFileInformationByHandle HANDLE CLASS -> RESULT
//   FlushFileBuffers HANDLE -> RESULT
//   CloseHandle HANDLE -> RESULT
//   MoveFileExW FROM TO FLAGS -> RESULT
//   CreateHardLinkW NEW EXISTING -> RESULT
//   DeleteFileW NAME -> RESULT
//
// numbers in hexadecimal. Nothing of a power cut can be seen under wine,
// but what lenx asks of the system can.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string Utf8(const wchar_t* wide) {
  if (wide == nullptr) return "(null)";
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  (void)WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr,
                            nullptr);
  text.resize(static_cast<std::size_t>(length - 1));
  return text;
}

std::string Hex(unsigned long long number) {
  char digits[24];
  (void)std::snprintf(digits, sizeof digits, "%llx", number);
  return digits;
}

std::string Hex(HANDLE handle) {
  return Hex(reinterpret_cast<unsigned long long>(handle));
}

// The C runtime's own calls go through its DLL's imports, which are not
// wrapped, so writing the log never logs itself.
void Log(const std::string& line) {
  static std::FILE* log = [] {
    const char* path = std::getenv("LENX_CALL_LOG");
    return path != nullptr && *path != '\0' ? std::fopen(path, "ab") : nullptr;
  }();
  if (log == nullptr) return;
  const std::string text = line + "\n";
  (void)std::fwrite(text.data(), 1, text.size(), log);
  (void)std::fflush(log);  // lenx ends with ExitProcess, which flushes nothing
}

}  // namespace

// The real functions are reached through the import slots, as lenx's own
// calls would have been.
#define LENX_WRAPPED(name)                    \
  extern decltype(&name) __real___imp_##name; \
  extern decltype(&name) __wrap___imp_##name

extern "C" {

LENX_WRAPPED(CreateFileW);
LENX_WRAPPED(ReOpenFile);
LENX_WRAPPED(WriteFile);
LENX_WRAPPED(SetFileInformationByHandle);
LENX_WRAPPED(FlushFileBuffers);
LENX_WRAPPED(CloseHandle);
LENX_WRAPPED(MoveFileExW);
LENX_WRAPPED(CreateHardLinkW);
LENX_WRAPPED(DeleteFileW);

}  // extern "C"

namespace {

HANDLE WINAPI LoggedCreateFileW(LPCWSTR name, DWORD access, DWORD sharing,
                                LPSECURITY_ATTRIBUTES security,
                                DWORD disposition, DWORD flags, HANDLE model) {
  const HANDLE handle = __real___imp_CreateFileW(
      name, access, sharing, security, disposition, flags, model);
  const DWORD error = GetLastError();
  Log("CreateFileW\t" + Utf8(name) + "\t" + Hex(access) + "\t" + Hex(sharing) +
      "\t" + Hex(disposition) + "\t" + Hex(flags) + "\t->\t" + Hex(handle));
  SetLastError(error);
  return handle;
}

HANDLE WINAPI LoggedReOpenFile(HANDLE original, DWORD access, DWORD sharing,
                               DWORD flags) {
  const HANDLE handle =
      __real___imp_ReOpenFile(original, access, sharing, flags);
  const DWORD error = GetLastError();
  Log("ReOpenFile\t" + Hex(original) + "\t" + Hex(access) + "\t" +
      Hex(sharing) + "\t" + Hex(flags) + "\t->\t" + Hex(handle));
  SetLastError(error);
  return handle;
}

BOOL WINAPI LoggedWriteFile(HANDLE file, LPCVOID bytes, DWORD size,
                            LPDWORD written, LPOVERLAPPED at) {
  const BOOL result = __real___imp_WriteFile(file, bytes, size, written, at);
  const DWORD error = GetLastError();
  Log("WriteFile\t" + Hex(file) + "\t->\t" + Hex(result));
  SetLastError(error);
  return result;
}

BOOL WINAPI LoggedSetFileInformationByHandle(HANDLE file,
                                             FILE_INFO_BY_HANDLE_CLASS kind,
                                             LPVOID information, DWORD size) {
  const BOOL result =
      __real___imp_SetFileInformationByHandle(file, kind, information, size);
  const DWORD error = GetLastError();
  Log("SetFileInformationByHandle\t" + Hex(file) + "\t" +
      Hex(static_cast<unsigned long long>(kind)) + "\t->\t" + Hex(result));
  SetLastError(error);
  return result;
}

BOOL WINAPI LoggedFlushFileBuffers(HANDLE file) {
  const BOOL result = __real___imp_FlushFileBuffers(file);
  const DWORD error = GetLastError();
  Log("FlushFileBuffers\t" + Hex(file) + "\t->\t" + Hex(result));
  SetLastError(error);
  return result;
}

BOOL WINAPI LoggedCloseHandle(HANDLE handle) {
  const BOOL result = __real___imp_CloseHandle(handle);
  const DWORD error = GetLastError();
  Log("CloseHandle\t" + Hex(handle) + "\t->\t" + Hex(result));
  SetLastError(error);
  return result;
}

BOOL WINAPI LoggedMoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  const BOOL result = __real___imp_MoveFileExW(from, to, flags);
  const DWORD error = GetLastError();
  Log("MoveFileExW\t" + Utf8(from) + "\t" + Utf8(to) + "\t" + Hex(flags) +
      "\t->\t" + Hex(result));
  SetLastError(error);
  return result;
}

BOOL WINAPI LoggedCreateHardLinkW(LPCWSTR new_name, LPCWSTR existing,
                                  LPSECURITY_ATTRIBUTES security) {
  const BOOL result =
      __real___imp_CreateHardLinkW(new_name, existing, security);
  const DWORD error = GetLastError();
  Log("CreateHardLinkW\t" + Utf8(new_name) + "\t" + Utf8(existing) + "\t->\t" +
      Hex(result));
  SetLastError(error);
  return result;
}

BOOL WINAPI LoggedDeleteFileW(LPCWSTR name) {
  const BOOL result = __real___imp_DeleteFileW(name);
  const DWORD error = GetLastError();
  Log("DeleteFileW\t" + Utf8(name) + "\t->\t" + Hex(result));
  SetLastError(error);
  return result;
}

}  // namespace

extern "C" {

decltype(&CreateFileW) __wrap___imp_CreateFileW = LoggedCreateFileW;
decltype(&ReOpenFile) __wrap___imp_ReOpenFile = LoggedReOpenFile;
decltype(&WriteFile) __wrap___imp_WriteFile = LoggedWriteFile;
decltype(&SetFileInformationByHandle) __wrap___imp_SetFileInformationByHandle =
    LoggedSetFileInformationByHandle;
decltype(&FlushFileBuffers) __wrap___imp_FlushFileBuffers =
    LoggedFlushFileBuffers;
decltype(&CloseHandle) __wrap___imp_CloseHandle = LoggedCloseHandle;
decltype(&MoveFileExW) __wrap___imp_MoveFileExW = LoggedMoveFileExW;
decltype(&CreateHardLinkW) __wrap___imp_CreateHardLinkW = LoggedCreateHardLinkW;
decltype(&DeleteFileW) __wrap___imp_DeleteFileW = LoggedDeleteFileW;

}  // extern "C"
