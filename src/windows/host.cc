// The Windows host: every Win32 and C runtime call lenx makes on Windows lives
// in this file.
//
// lenx keeps names as UTF-8 and this file turns them into UTF-16 for the wide
// ("W") calls, so that every name reaches the file system exactly as typed:
// the "A" calls would squeeze it through one code page first, where a name
// like ā.txt becomes a.txt, another file. Console text leaves in the
// console's own code page.
#include <fcntl.h>
#include <io.h>
#include <signal.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// windows.h turns these two into macros for its own functions, which would
// rename lenx's functions in this file and nowhere else.
#undef DeleteFile
#undef WriteConsole

#include "host.h"

namespace lenx {
namespace {

// The attributes a user sets on a file (with attrib, say) and that a file
// made anew would otherwise lose. Archive is left out: Windows sets it on
// every new file, which is right for new contents.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// A run that finds the lock taken waits this long for it; long enough for a
// small rewrite to finish, short enough that a script never seems to hang.
constexpr DWORD kLockWaitMilliseconds = 3000;

// Windows ends a console program soon after its handler returns from a
// close; until then the rewrite may put the backup back.
constexpr DWORD kCloseGraceMilliseconds = 4000;

volatile LONG interrupting_signal = 0;
// Set with interrupting_signal, so that a wait for the lock ends at once.
HANDLE interruption_event = nullptr;

// LastFailure() reads these: a phrase of lenx's own when there is one, else
// the system's text for the error code.
DWORD failure_code = 0;
std::string failure_phrase;

void NoteSystemFailure() {
  failure_code = GetLastError();
  failure_phrase.clear();
}

void NoteFailure(std::string phrase) { failure_phrase = std::move(phrase); }

// Names come from UTF-16 and go back to it. A Windows name may hold a lone
// surrogate, which strict UTF-8 cannot carry; it is kept in the three-byte
// form UTF-8 would give it, so that every name comes back exactly.
std::string Narrow(std::wstring_view wide) {
  std::string narrow;
  narrow.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    std::uint32_t code = wide[i];
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < wide.size() &&
        wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    }
    if (code < 0x80) {
      narrow += static_cast<char>(code);
    } else if (code < 0x800) {
      narrow += static_cast<char>(0xC0 | (code >> 6));
      narrow += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      narrow += static_cast<char>(0xE0 | (code >> 12));
      narrow += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      narrow += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      narrow += static_cast<char>(0xF0 | (code >> 18));
      narrow += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      narrow += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      narrow += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return narrow;
}

// The inverse of Narrow. Bytes that are no UTF-8 at all (lenx makes none)
// become U+FFFD, one for each byte.
std::wstring Wide(std::string_view narrow) {
  std::wstring wide;
  wide.reserve(narrow.size());
  std::size_t i = 0;
  while (i < narrow.size()) {
    const unsigned char lead = static_cast<unsigned char>(narrow[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      length = 1;
      code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code = lead & 0x07;
    }
    bool whole = length != 0 && i + length <= narrow.size();
    for (std::size_t k = 1; whole && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(narrow[i + k]);
      whole = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    if (!whole) {
      wide += L'\xFFFD';
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      wide += static_cast<wchar_t>(0xD800 + (code >> 10));
      wide += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
    } else {
      wide += static_cast<wchar_t>(code);
    }
    i += length;
  }
  return wide;
}

bool SameIgnoringCase(std::wstring_view first, std::wstring_view second) {
  return CompareStringOrdinal(first.data(), static_cast<int>(first.size()),
                              second.data(), static_cast<int>(second.size()),
                              TRUE) == CSTR_EQUAL;
}

// text (UTF-8) in the console's output code page. Without a console there is
// none to ask, and the OEM code page is what a console would start with. A
// character the code page lacks becomes its default character ('?'), never
// a look-alike: "A.TXT" for ā.txt would name another file.
std::string ForConsole(std::string_view text) {
  const std::wstring wide = Wide(text);
  if (wide.empty()) return {};
  UINT code_page = GetConsoleOutputCP();
  if (code_page == 0) code_page = GetOEMCP();
  const int wide_length = static_cast<int>(wide.size());
  // UTF-8 and a few other code pages take no flags at all.
  for (const DWORD flags : {DWORD{WC_NO_BEST_FIT_CHARS}, DWORD{0}}) {
    const int length =
        WideCharToMultiByte(code_page, flags, wide.data(), wide_length, nullptr,
                            0, nullptr, nullptr);
    if (length <= 0) continue;
    std::string converted(static_cast<std::size_t>(length), '\0');
    if (WideCharToMultiByte(code_page, flags, wide.data(), wide_length,
                            converted.data(), length, nullptr,
                            nullptr) == length) {
      return converted;
    }
  }
  return std::string(text);  // a code page Windows cannot convert to
}

void WriteAll(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    // _write takes an unsigned int count.
    const unsigned int chunk = bytes.size() > 0x10000
                                   ? 0x10000u
                                   : static_cast<unsigned int>(bytes.size());
    const int written = _write(descriptor, bytes.data(), chunk);
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// A standard handle that was closed or never given leaves its descriptor
// free, and the C runtime hands out the lowest free descriptor to the next
// file lenx opens: the console text would be written into the file.
void OpenNullOnIfClosed(int descriptor) {
  const intptr_t handle = _get_osfhandle(descriptor);
  if (handle != -1 && handle != -2 && handle != 0) return;
  const int null = _open(
      "NUL", descriptor == 0 ? _O_RDONLY | _O_BINARY : _O_WRONLY | _O_BINARY);
  if (null >= 0 && null != descriptor) {
    (void)_dup2(null, descriptor);
    (void)_close(null);
  }
}

BOOL WINAPI NoteInterruption(DWORD control_event) {
  LONG signal_number = 0;
  switch (control_event) {
    case CTRL_C_EVENT:
      signal_number = SIGINT;
      break;
    case CTRL_BREAK_EVENT:
      signal_number = SIGBREAK;
      break;
    case CTRL_CLOSE_EVENT:
      signal_number = SIGTERM;
      break;
    default:
      return FALSE;  // logoff and shutdown concern services, not lenx
  }
  (void)InterlockedExchange(&interrupting_signal, signal_number);
  if (interruption_event != nullptr) (void)SetEvent(interruption_event);
  // A closing console ends lenx as soon as this returns; the main thread
  // ends it sooner, once the rewrite is undone.
  if (control_event == CTRL_CLOSE_EVENT) Sleep(kCloseGraceMilliseconds);
  return TRUE;
}

bool FactsOf(HANDLE handle, FileFacts* facts) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) {
    NoteSystemFailure();
    return false;
  }
  facts->volume = information.dwVolumeSerialNumber;
  facts->index = (std::uint64_t{information.nFileIndexHigh} << 32) |
                 information.nFileIndexLow;
  facts->length = static_cast<std::int64_t>(
      (std::uint64_t{information.nFileSizeHigh} << 32) |
      information.nFileSizeLow);
  // NUL, CON, COM1 and the like are character devices whatever directory
  // they seem to be in; only a file on a disk is a file to rewrite. A
  // symbolic link or junction is not followed, so it is no file either.
  facts->regular =
      GetFileType(handle) == FILE_TYPE_DISK &&
      (information.dwFileAttributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  facts->permissions = information.dwFileAttributes & kKeptAttributes;
  return true;
}

// Opens an existing regular file and fills facts, or gives
// INVALID_HANDLE_VALUE. CreateFile waits for no device or pipe: a directory
// fails to open, and a device or a pipe opens at once and is refused by its
// type.
HANDLE OpenRegularFile(const char* path, DWORD access, DWORD sharing,
                       FileFacts* facts) {
  const HANDLE handle =
      CreateFileW(Wide(path).c_str(), access, sharing, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    NoteSystemFailure();
    return INVALID_HANDLE_VALUE;
  }
  FileFacts found;
  if (!FactsOf(handle, &found)) {
    (void)CloseHandle(handle);  // never handed out
    return INVALID_HANDLE_VALUE;
  }
  if (!found.regular) {
    NoteFailure("not a regular file");
    (void)CloseHandle(handle);  // never handed out
    return INVALID_HANDLE_VALUE;
  }
  *facts = found;
  return handle;
}

// Takes over handle as a binary stream, closing it when that fails.
std::FILE* StreamFor(HANDLE handle, int descriptor_flags, const char* mode) {
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle),
                                         descriptor_flags | _O_BINARY);
  if (descriptor < 0) {
    NoteFailure(std::strerror(errno));
    (void)CloseHandle(handle);  // never handed out
    return nullptr;
  }
  std::FILE* stream = _fdopen(descriptor, mode);
  if (stream == nullptr) {
    NoteFailure(std::strerror(errno));
    (void)_close(descriptor);  // closes the handle too
  }
  return stream;
}

std::string Hexadecimal(std::uint64_t number) {
  std::string digits(16, '0');
  for (int i = 15; i >= 0; --i, number >>= 4) {
    digits[static_cast<std::size_t>(i)] = "0123456789abcdef"[number & 0xF];
  }
  return digits;
}

}  // namespace

std::vector<std::string> CommandLine(int, char**) {
  // The C runtime's argv went through the ANSI code page already, so the
  // words are taken again from the UTF-16 command line.
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> command_line;
  if (words == nullptr) return command_line;
  for (int i = 0; i < count; ++i) command_line.push_back(Narrow(words[i]));
  (void)LocalFree(words);
  return command_line;
}

void PrepareProcess() {
  OpenNullOnIfClosed(0);
  OpenNullOnIfClosed(1);
  OpenNullOnIfClosed(2);
  // In its default text mode the C runtime would turn each "\n" of a CR LF
  // into another CR LF. A console that refuses still gets the bytes.
  (void)_setmode(1, _O_BINARY);
  (void)_setmode(2, _O_BINARY);
  // A drive without its disk fails the call instead of asking a user who
  // may not be there.
  (void)SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  interruption_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A process started with Ctrl+C ignored gets no Ctrl+C to note.
  (void)SetConsoleCtrlHandler(NoteInterruption, TRUE);
}

int InterruptingSignal() { return static_cast<int>(interrupting_signal); }

void EndAsInterrupted(int signal_number) {
  // Windows' own code for this, STATUS_CONTROL_C_EXIT, is negative as an
  // errorlevel, so "if errorlevel 1" would take it for success; and wine
  // keeps only statuses of 0 to 255 intact. 128 and the signal's number, as
  // a POSIX shell reports it, is above every status of lenx's own but 255.
  ExitProcess(static_cast<UINT>(128 + signal_number));
}

std::string LastFailure() {
  if (!failure_phrase.empty()) return failure_phrase;
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, failure_code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) {
    return "error " + std::to_string(failure_code);
  }
  std::wstring message(text, length);
  (void)LocalFree(text);
  while (!message.empty() &&
         (message.back() == L'\r' || message.back() == L'\n' ||
          message.back() == L' ')) {
    message.pop_back();
  }
  return Narrow(message);
}

void WriteConsole(std::string_view bytes) { WriteAll(1, ForConsole(bytes)); }

void WriteErrorLine(std::string_view text) {
  WriteAll(2, ForConsole(std::string(text) + "\r\n"));
}

std::optional<std::string> FollowLinks(const std::string& path) {
  // A short (8.3) name is another spelling of a long name. The backup is
  // built from the long one, so that the file keeps its long name and its
  // backup is its own, not the short name of some other file.
  const std::wstring typed = Wide(path);
  const DWORD size = GetLongPathNameW(typed.c_str(), nullptr, 0);
  // A name that cannot be looked at is left for the open to report.
  if (size == 0) return path;
  std::wstring long_path(size, L'\0');
  const DWORD length = GetLongPathNameW(typed.c_str(), long_path.data(), size);
  if (length == 0 || length >= size) return path;
  long_path.resize(length);
  // A name typed in another case is no short name, and stays as typed.
  if (SameIgnoringCase(long_path, typed)) return path;
  return Narrow(long_path);
}

bool LockDirectoryOf(const std::string& path) {
  std::wstring directory = Wide(path.substr(0, FileNameStart(path)));
  // Nothing, or a drive alone, means the current directory (of that drive).
  if (directory.empty() || directory.back() == L':') directory += L'.';
  // No access asked for: any directory lenx may work in can be looked at.
  const HANDLE handle =
      CreateFileW(directory.c_str(), 0,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // A directory that cannot be opened cannot be locked; the file's own check
  // says what is wrong with it, if anything.
  if (handle == INVALID_HANDLE_VALUE) return true;
  FileFacts facts;
  const bool known = FactsOf(handle, &facts);
  (void)CloseHandle(handle);  // queried only
  if (!known) return true;
  // Named by the directory's identity rather than its name, so that every
  // spelling of it (short, another case, relative) shares one lock, in
  // every session of the machine.
  const std::wstring name =
      Wide("Global\\lenx-directory-" + Hexadecimal(facts.volume) + "-" +
           Hexadecimal(facts.index));
  const HANDLE lock = CreateMutexW(nullptr, FALSE, name.c_str());
  if (lock == nullptr) return true;  // no lock to be had: go on without one
  const HANDLE waited_for[2] = {lock, interruption_event};
  const DWORD result =
      WaitForMultipleObjects(interruption_event != nullptr ? 2 : 1, waited_for,
                             FALSE, kLockWaitMilliseconds);
  // The lock stays held, and its handle open, until lenx ends. An abandoned
  // one belonged to a run that was killed; it holds nothing any more.
  if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED_0) return true;
  (void)CloseHandle(lock);
  if (result == WAIT_OBJECT_0 + 1) {
    NoteFailure("interrupted");
    return false;
  }
  if (result == WAIT_TIMEOUT) {
    NoteFailure("another lenx run is rewriting a file in its directory");
    return false;
  }
  return true;  // the wait itself failed: go on without a lock
}

bool LockOldBackup(const char*, const FileFacts&) {
  return true;  // the directory's mutex keeps every other run out
}

std::FILE* OpenForUpdate(const char* path, const char*, FileFacts* facts) {
  // Sharing as the C runtime's own "r+b" does.
  FileFacts found;
  const HANDLE handle =
      OpenRegularFile(path, GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, &found);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  // Windows itself refuses to open a read-only file for writing; asking
  // again keeps that true where the layer below would let it through (wine
  // running as root does).
  if ((found.permissions & FILE_ATTRIBUTE_READONLY) != 0) {
    NoteFailure("the file is read-only");
    (void)CloseHandle(handle);  // opened for the check only
    return nullptr;
  }
  *facts = found;
  return StreamFor(handle, _O_RDWR, "r+b");
}

NameState LookUpName(const char* path, FileFacts* facts) {
  const std::wstring name = Wide(path);
  // Attributes only, so that no other program's sharing mode can refuse the
  // look, and a directory or a link answers as itself.
  const HANDLE handle = CreateFileW(
      name.c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    NoteSystemFailure();
    return failure_code == ERROR_FILE_NOT_FOUND ||
                   failure_code == ERROR_PATH_NOT_FOUND
               ? NameState::kFree
               : NameState::kUnknown;
  }
  FileFacts found;
  const bool known = FactsOf(handle, &found);
  (void)CloseHandle(handle);  // queried only
  if (!known) return NameState::kUnknown;

  // Windows answers a short (8.3) name with the long-named file it belongs
  // to. Such a name is not free, and whatever lenx did through it (delete an
  // old backup, say) would happen to that other file.
  const std::string_view own_name =
      std::string_view(path).substr(FileNameStart(path));
  if (!own_name.empty()) {
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW(name.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
      NoteSystemFailure();
      return NameState::kUnknown;
    }
    (void)FindClose(search);
    if (!SameIgnoringCase(entry.cFileName, Wide(own_name))) {
      // Windows drops the dots and spaces that end a name, so "a.txt." is
      // a.txt spelt another way, not its short name.
      std::string_view trimmed = own_name;
      while (!trimmed.empty() &&
             (trimmed.back() == '.' || trimmed.back() == ' ')) {
        trimmed.remove_suffix(1);
      }
      NoteFailure((SameIgnoringCase(entry.cFileName, Wide(trimmed))
                       ? "is another spelling of "
                       : "is the short name of ") +
                  Narrow(entry.cFileName));
      return NameState::kUnknown;
    }
  }
  *facts = found;
  return NameState::kTaken;
}

bool SeekFromStart(std::FILE* file, std::int64_t offset) {
  if (_fseeki64(file, offset, SEEK_SET) == 0) return true;
  NoteFailure(std::strerror(errno));
  return false;
}

std::size_t FileNameStart(std::string_view path) {
  std::size_t start = 0;
  // A drive letter and its colon, as in C:NAME, come before any directory.
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') ||
       (path[0] >= 'a' && path[0] <= 'z'))) {
    start = 2;
  }
  const std::size_t separator = path.find_last_of("\\/");
  if (separator != std::string_view::npos && separator + 1 > start) {
    start = separator + 1;
  }
  return start;
}

bool DeleteFile(const char* path) {
  if (DeleteFileW(Wide(path).c_str())) return true;
  NoteSystemFailure();
  return false;
}

bool RenameNoReplace(const char* from, const char* to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing name (a short name among
  // them) makes the move fail, and without MOVEFILE_COPY_ALLOWED it never
  // becomes a copy to another drive.
  if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), 0)) return true;
  NoteSystemFailure();
  return false;
}

bool RenameReplacing(const char* from, const char* to) {
  if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING)) {
    return true;
  }
  NoteSystemFailure();
  return false;
}

std::FILE* OpenForReading(const char* path, FileFacts* facts) {
  return StreamFor(OpenRegularFile(path, GENERIC_READ, FILE_SHARE_READ, facts),
                   _O_RDONLY, "rb");
}

std::FILE* CreateNew(const char* path, const FileFacts& like, FileFacts* made) {
  // What Windows keeps per file and a new file would not inherit: the
  // read-only, hidden and system attributes. Who may read the file is its
  // access list, and the new file takes its directory's inheritable one, as
  // every new file there does.
  const std::wstring name = Wide(path);
  const DWORD kept = like.permissions & kKeptAttributes;
  // CREATE_NEW fails on any name that exists, a short one included, so
  // nothing is written through a name that someone else took. Others may
  // read the new file while it is written, but not change it.
  const HANDLE handle = CreateFileW(
      name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
      CREATE_NEW, kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    NoteSystemFailure();
    return nullptr;
  }
  if (!FactsOf(handle, made)) {
    (void)CloseHandle(handle);
    // Still empty and lenx's own, and a file left here would keep the backup
    // from going back under this name.
    (void)DeleteFileW(name.c_str());
    return nullptr;
  }
  std::FILE* stream = StreamFor(handle, _O_RDWR, "w+b");
  if (stream == nullptr) (void)DeleteFileW(name.c_str());  // as just above
  return stream;
}

void FinishNew(std::FILE*, const FileFacts&) {
  // The attributes were the new file's from its creation: writing through an
  // open handle ignores the read-only one.
}

KernelCopy CopyInKernel(std::FILE*, std::int64_t, std::FILE*, std::int64_t,
                        std::int64_t* copied) {
  // Windows has no call that copies a range of one open file into another,
  // so lenx moves the bytes itself there, through its own buffer.
  *copied = 0;
  return KernelCopy::kRefused;
}

void WriteOutputLine(std::string_view text) {
  WriteAll(1, ForConsole(std::string(text) + "\r\n"));
}

bool ErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::int64_t MonotonicMilliseconds() {
  return static_cast<std::int64_t>(GetTickCount64());
}

void WriteError(std::string_view bytes) { WriteAll(2, ForConsole(bytes)); }

}  // namespace lenx
