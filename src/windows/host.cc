// The Windows host: every Win32 call lenx makes on Windows lives in this
// file. A Handle is a Win32 HANDLE held as an integer; INVALID_HANDLE_VALUE
// is kNoHandle.
//
// lenx keeps names as UTF-8 and this file turns them into UTF-16 for the wide
// ("W") calls, so that every name reaches the file system exactly as typed:
// the "A" calls would squeeze it through one code page first, where a name
// like ā.txt becomes a.txt, another file. Console text leaves in the
// console's own code page.
//
// Windows has no handle-relative calls for names, so a Place keeps the
// directory as it was typed and every name is looked up through it; the
// directory's handle is held for the whole run all the same, without delete
// sharing, so that the directory cannot be renamed or removed under lenx,
// and its identity names the lock.
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>
#include <signal.h>  // the numbers of SIGINT, SIGBREAK and SIGTERM

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

// windows.h turns this into a macro for its own function, which would rename
// lenx's function in this file and nowhere else.
#undef WriteConsole

#include "host.h"
#include "host_defaults/reason.h"
#include "host_defaults/utf16.h"

namespace lenx {
namespace {

// The attributes a user sets on a file (with attrib, say) and that a file
// made anew would otherwise lose. Archive is left out: Windows sets it on
// every new file, which is right for new contents.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Sharing that never stands in another program's way.
constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What a volume says of itself when it renames and removes names the POSIX
// way (Windows 10 on NTFS): FILE_SUPPORTS_POSIX_UNLINK_RENAME, which
// mingw-w64's headers lack.
constexpr DWORD kPosixUnlinkRename = 0x400;

// Two classes of SetFileInformationByHandle that mingw-w64's headers number
// wrongly for Windows 10 (they are 21 and 22 in Windows' own).
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplacingPosix =
    0x1 /* FILE_RENAME_FLAG_REPLACE_IF_EXISTS */ |
    0x2 /* FILE_RENAME_FLAG_POSIX_SEMANTICS */;

volatile LONG interrupting_signal = 0;
// Windows ends a console program soon after its handler returns from a
// close; until then, up to the grace PrepareProcess was given, the rewrite
// may put things back.
DWORD close_grace_milliseconds = 0;
// Set with interrupting_signal, so that a pause ends at once.
HANDLE interruption_event = nullptr;
// The thread that runs lenx, and whether it is writing to the console now:
// a write that a stalled pipe holds up is cancelled when lenx is told to
// stop, as a signal would cut it short on POSIX.
HANDLE main_thread = nullptr;
volatile LONG writing_console = 0;

HANDLE ToHandle(Handle handle) { return reinterpret_cast<HANDLE>(handle); }
Handle FromHandle(HANDLE handle) { return reinterpret_cast<Handle>(handle); }

// Names come from UTF-16 and go back to it, whole (host_defaults/utf16.h);
// wchar_t is UTF-16 here.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::string Narrow(std::wstring_view wide) {
  return Utf8FromUtf16(std::u16string_view(
      reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

std::wstring Wide(std::string_view narrow) {
  const std::u16string wide = Utf16FromUtf8(narrow);
  return std::wstring(wide.begin(), wide.end());
}

// The system's own text for the error code, without the line end it comes
// with.
std::string SystemText(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) {
    return "error " + std::to_string(code);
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

// The code is taken where the call is written, before anything else can
// change it; the text is made only for a caller that wants it.
bool ReportSystemError(std::string* reason, DWORD code = GetLastError()) {
  if (reason != nullptr) *reason = SystemText(code);
  return false;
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

void WriteAll(DWORD which, std::string_view bytes) {
  const HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  if (interrupting_signal != 0 && GetFileType(handle) == FILE_TYPE_PIPE) {
    // Told to stop: a pipe that takes nothing more at once drops the rest,
    // so that a reader who has stopped reading cannot hold up the undo.
    DWORD mode = PIPE_NOWAIT;
    (void)SetNamedPipeHandleState(handle, &mode, nullptr, nullptr);
  }
  (void)InterlockedExchange(&writing_console, 1);
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x10000
                            ? DWORD{0x10000}
                            : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr) ||
        written == 0) {
      break;
    }
    bytes.remove_prefix(written);
  }
  (void)InterlockedExchange(&writing_console, 0);
}

// A standard handle that was closed or never given may still be named by a
// number that Windows then hands to the next file lenx opens: the console
// text would be written into that file.
void OpenNullIfClosed(DWORD which, DWORD access) {
  const HANDLE handle = GetStdHandle(which);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
    SetLastError(NO_ERROR);
    if (GetFileType(handle) != FILE_TYPE_UNKNOWN ||
        GetLastError() == NO_ERROR) {
      return;
    }
  }
  const HANDLE null =
      CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, 0, nullptr);
  if (null != INVALID_HANDLE_VALUE) (void)SetStdHandle(which, null);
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
  // The write may have ended just now and the thread gone on to read the
  // file: a read cut short when lenx is told to stop fails, which the
  // rewrite expects.
  if (main_thread != nullptr && writing_console != 0) {
    (void)CancelSynchronousIo(main_thread);
  }
  // A closing console ends lenx as soon as this returns; the main thread
  // ends it sooner, once the rewrite is undone.
  if (control_event == CTRL_CLOSE_EVENT) Sleep(close_grace_milliseconds);
  return TRUE;
}

// NUL, CON, COM1 and the like answer in every directory, in any case and
// with any extension ("nul.txt", "Com1.log", "CON .txt"): such a name is a
// device, never a file on the disk.
bool IsDeviceName(std::wstring_view name) {
  std::wstring_view base = name.substr(0, name.find_first_of(L".:"));
  while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
  for (const wchar_t* device :
       {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
    if (SameIgnoringCase(base, device)) return true;
  }
  if (base.size() != 4) return false;
  const wchar_t number = base[3];
  // Windows counts the superscript digits 1 to 3 as port numbers too.
  const bool port_number = (number >= L'1' && number <= L'9') ||
                           number == L'\u00B9' || number == L'\u00B2' ||
                           number == L'\u00B3';
  return port_number && (SameIgnoringCase(base.substr(0, 3), L"COM") ||
                         SameIgnoringCase(base.substr(0, 3), L"LPT"));
}

// NTFS, FAT and exFAT hold names of up to 255 UTF-16 units; a longer one is
// refused by the system, though not always as too long (wine says it is not
// found).
bool NameTooLong(const std::string& name, std::string* reason) {
  if (Wide(name).size() <= 255) return false;
  ReportSystemError(reason, ERROR_FILENAME_EXCED_RANGE);
  return true;
}

// FindFirstFileW takes these as wildcards; no file name holds one.
bool HasWildcards(std::wstring_view name) {
  return name.find_first_of(L"*?<>\"") != std::wstring_view::npos;
}

bool FactsOf(HANDLE handle, FileFacts* facts, std::string* reason) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) {
    return ReportSystemError(reason);
  }
  FileFacts found;
  found.volume = information.dwVolumeSerialNumber;
  found.index = (std::uint64_t{information.nFileIndexHigh} << 32) |
                information.nFileIndexLow;
  found.length = static_cast<std::int64_t>(
      (std::uint64_t{information.nFileSizeHigh} << 32) |
      information.nFileSizeLow);
  found.allocated = found.length;  // holes are not looked for here
  // A symbolic link or junction is opened as itself, never followed, so it
  // is no file to rewrite; nor is a device or a pipe, whatever directory it
  // seems to be in.
  const bool link =
      (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  found.regular =
      GetFileType(handle) == FILE_TYPE_DISK && !link &&
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  found.permissions_or_attributes =
      information.dwFileAttributes & kKeptAttributes;
  found.link_count = information.nNumberOfLinks;
  *facts = found;
  return true;
}

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Opens an existing entry that is a regular file, or gives kNoHandle and the
// reason. CreateFileW waits for no device or pipe: a device or a pipe opens
// at once and is refused by its type.
Handle OpenRegularFile(const std::wstring& path, DWORD access, DWORD flags,
                       FileFacts* facts, std::string* reason) {
  const HANDLE handle =
      CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_SHARING_VIOLATION) {
      // Another program opened it without sharing deletion (or reading):
      // its handle would make the switch of names fail later.
      Report(reason, kOpenInAnotherProgram);
    } else if (code == ERROR_ACCESS_DENIED && IsDirectory(path)) {
      // A directory cannot be opened as a file at all.
      Report(reason, kNotARegularFile);
    } else {
      ReportSystemError(reason, code);
    }
    return kNoHandle;
  }
  FileFacts found;
  if (!FactsOf(handle, &found, reason)) {
    (void)CloseHandle(handle);  // never handed out
    return kNoHandle;
  }
  if (!found.regular) {
    Report(reason, kNotARegularFile);
    (void)CloseHandle(handle);  // never handed out
    return kNoHandle;
  }
  *facts = found;
  return FromHandle(handle);
}

std::wstring PathIn(const Place& place, const std::string& name) {
  return Wide(place.directory_path + name);
}

// The directory as CreateFileW can open it: nothing, or a drive alone, means
// the current directory (of that drive).
std::wstring DirectoryToOpen(const std::string& directory_path) {
  std::wstring directory = Wide(directory_path);
  if (directory.empty() || directory.back() == L':') directory += L'.';
  return directory;
}

HANDLE OpenDirectory(const std::string& directory_path, std::string* reason) {
  const std::wstring directory = DirectoryToOpen(directory_path);
  // Attributes only, which no other program's sharing refuses; without
  // delete sharing, so that the directory stays where it is while lenx
  // works in it.
  HANDLE handle =
      CreateFileW(directory.c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // Another program holds it open for renaming or deleting: it can still
  // be worked in, only not held in place.
  if (handle == INVALID_HANDLE_VALUE &&
      GetLastError() == ERROR_SHARING_VIOLATION) {
    handle =
        CreateFileW(directory.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  }
  if (handle == INVALID_HANDLE_VALUE) ReportSystemError(reason);
  return handle;
}

// Whether names on the place's volume go at once, the POSIX way: a name
// whose file another program has open is then replaced by a rename and
// removed by a deletion at once. Elsewhere (FAT, older Windows, wine) no
// rename replaces a file that is open, and a removed name of an open file
// stays until the last program closes it.
bool NamesGoAtOnce(const Place& place) {
  HANDLE directory = ToHandle(place.directory);
  const bool opened_here = place.directory == kNoHandle;
  if (opened_here) {
    directory = OpenDirectory(place.directory_path, nullptr);
    if (directory == INVALID_HANDLE_VALUE) return false;
  }
  DWORD flags = 0;
  const bool known =
      GetVolumeInformationByHandleW(directory, nullptr, 0, nullptr, nullptr,
                                    &flags, nullptr, 0) != 0;
  if (opened_here) (void)CloseHandle(directory);  // queried only
  return known && (flags & kPosixUnlinkRename) != 0;
}

// Whether another program has the file at path open in a way that keeps
// lenx from using it with these rights (DELETE, for a name to be replaced
// or removed at once): without sharing them, or, where names do not go at
// once, to read, write or delete it at all. Found by opening it with those
// rights, which such a handle's sharing refuses, and closing it again
// unused; sharing only refuses an open for data or deletion, so the handles
// that look at attributes alone are not seen.
bool HeldByAnotherProgram(const Place& place, const std::wstring& path,
                          DWORD rights = DELETE) {
  const DWORD sharing = NamesGoAtOnce(place) ? kShareAll : 0;
  const HANDLE probe =
      CreateFileW(path.c_str(), rights, sharing, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_SHARING_VIOLATION;
  }
  (void)CloseHandle(probe);  // opened for the look only
  return false;
}

std::string Hexadecimal(std::uint64_t number) {
  std::string digits(16, '0');
  for (int i = 15; i >= 0; --i, number >>= 4) {
    digits[static_cast<std::size_t>(i)] = "0123456789abcdef"[number & 0xF];
  }
  return digits;
}

// The name as the system's native layer spells it, for the calls that take
// no Win32 path.
std::wstring NativePathOf(const std::wstring& path) {
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return {};
  std::wstring full(size, L'\0');
  const DWORD length =
      GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return {};
  full.resize(length);
  if (full.compare(0, 4, L"\\\\?\\") == 0 ||
      full.compare(0, 4, L"\\\\.\\") == 0) {
    return L"\\??\\" + full.substr(4);
  }
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\??\\UNC\\" + full.substr(2);
  return L"\\??\\" + full;
}

// NTFS's ordinary rename refuses to replace a file that is open at all, even
// by a program that shares deletion, and lenx itself holds the old file open
// through the switch. The rename with POSIX semantics (Windows 10 and later)
// replaces it, and the open handles keep the old file. The source is opened
// for write-through, as MoveFileExW's MOVEFILE_WRITE_THROUGH opens it.
bool RenameOverOpenFile(const std::wstring& from, const std::wstring& to) {
  const std::wstring target = NativePathOf(to);
  if (target.empty()) return false;
  const HANDLE source = CreateFileW(
      from.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_WRITE_THROUGH, nullptr);
  if (source == INVALID_HANDLE_VALUE) return false;
  const std::size_t name_bytes = target.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(offsetof(FILE_RENAME_INFO, FileName) +
                                    name_bytes + sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  // The flags share their place with the older ReplaceIfExists.
  std::memcpy(rename, &kRenameReplacingPosix, sizeof kRenameReplacingPosix);
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(rename->FileName, target.data(), name_bytes);
  const bool renamed =
      SetFileInformationByHandle(source, kFileRenameInfoEx, rename,
                                 static_cast<DWORD>(buffer.size())) != 0;
  (void)CloseHandle(source);  // opened for the rename only
  return renamed;
}

}  // namespace

// ---------------------------------------------------------------- process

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

void PrepareProcess(int close_grace) {
  close_grace_milliseconds =
      close_grace > 0 ? static_cast<DWORD>(close_grace) : 0;
  OpenNullIfClosed(STD_INPUT_HANDLE, GENERIC_READ);
  OpenNullIfClosed(STD_OUTPUT_HANDLE, GENERIC_WRITE);
  OpenNullIfClosed(STD_ERROR_HANDLE, GENERIC_WRITE);
  // A drive without its disk fails the call instead of asking a user who
  // may not be there.
  (void)SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  interruption_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(),
                       GetCurrentProcess(), &main_thread, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    main_thread = nullptr;  // a stalled console write is then waited out
  }
  // A process started with Ctrl+C ignored gets no Ctrl+C to note.
  (void)SetConsoleCtrlHandler(NoteInterruption, TRUE);
}

int InterruptingSignal() { return static_cast<int>(interrupting_signal); }

// A console program is not ended by a signal here; its status tells.
void EndBySignal(int, int status) { ExitProcess(static_cast<UINT>(status)); }

void EndProcess(int status) { ExitProcess(static_cast<UINT>(status)); }

void WriteConsole(std::string_view bytes) {
  WriteAll(STD_OUTPUT_HANDLE, ForConsole(bytes));
}

bool ErrorIsTerminal() {
  // Only a console has a console mode; a file, a pipe or NUL has none.
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::int64_t MonotonicMilliseconds() {
  return static_cast<std::int64_t>(GetTickCount64());
}

void WriteError(std::string_view bytes) {
  WriteAll(STD_ERROR_HANDLE, ForConsole(bytes));
}

void Pause(int milliseconds) {
  if (milliseconds <= 0) return;
  const DWORD wait = static_cast<DWORD>(milliseconds);
  if (interruption_event == nullptr) {
    Sleep(wait);  // before PrepareProcess, nothing can interrupt
  } else {
    (void)WaitForSingleObject(interruption_event, wait);
  }
}

// Privileged, EffectiveUser, MaySetCapabilities and MayGiveGroup: no users
// (host_defaults/no_users.cc).

// ---------------------------------------------------------------- names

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

bool ReachPlace(const std::string& path, Place* place,
                std::vector<std::uint32_t>* owner_of_each_link,
                std::string* reason) {
  // Windows follows the links of the directory part itself, and the last
  // part is opened as itself (and refused when it is a link), so no link
  // is followed here.
  if (owner_of_each_link != nullptr) owner_of_each_link->clear();
  const std::size_t start = FileNameStart(path);
  std::string name = path.substr(start);
  // A directory or a drive, named by its separator, or "." and "..".
  if (name.find_first_not_of('.') == std::string::npos) {
    place->typed_name = TypedName::kDirectory;
    return true;
  }
  Place reached;
  reached.directory_path = path.substr(0, start);
  const HANDLE directory = OpenDirectory(reached.directory_path, reason);
  if (directory == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(directory, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ReportSystemError(reason, ERROR_DIRECTORY);
    (void)CloseHandle(directory);  // never handed out
    return false;
  }

  // The entry as the directory spells it. A short (8.3) name is another
  // spelling of a long name, and a name typed in another case is the same
  // file: the new file must keep the name the file has on disk, and its
  // backup is named after that, not after some other file's short name.
  const std::wstring typed = Wide(name);
  // Windows drops the dots and spaces that end a name, so "a.txt." opens
  // a.txt.
  const bool trimmed = name.back() == '.' || name.back() == ' ';
  if (!HasWildcards(typed)) {
    WIN32_FIND_DATAW entry;
    const HANDLE search =
        FindFirstFileW(Wide(reached.directory_path + name).c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
      (void)FindClose(search);
      const std::wstring on_disk = entry.cFileName;
      if (trimmed && !SameIgnoringCase(on_disk, typed)) {
        reached.typed_name = TypedName::kTrimmed;
        name = Narrow(on_disk);
      } else if (SameIgnoringCase(on_disk, typed) ||
                 SameIgnoringCase(entry.cAlternateFileName, typed)) {
        name = Narrow(on_disk);
      }
    } else if (trimmed) {
      // The system finds nothing under the name it would make the entry
      // under: no file is there to rewrite.
      ReportSystemError(reason, ERROR_FILE_NOT_FOUND);
      (void)CloseHandle(directory);  // never handed out
      return false;
    }
  }
  reached.directory = FromHandle(directory);
  reached.name = name;
  // The path as typed reaches the entry here, whatever spelling of its
  // name it used, so it is the path that messages show.
  reached.path = path;
  *place = std::move(reached);
  return true;
}

NameState LookUp(const Place& place, const std::string& name, FileFacts* facts,
                 std::string* reason, std::string* own_name) {
  const std::wstring path = PathIn(place, name);
  if (NameTooLong(name, reason)) return NameState::kUnknown;
  if (IsDeviceName(Wide(name))) {
    *facts = FileFacts{};  // a device: taken, and no regular file
    return NameState::kTaken;
  }
  // Attributes only, so that no other program's sharing mode can refuse the
  // look, and a directory or a link answers as itself.
  const HANDLE handle = CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      return NameState::kFree;
    }
    ReportSystemError(reason, code);
    return NameState::kUnknown;
  }
  FileFacts found;
  const bool known = FactsOf(handle, &found, reason);
  (void)CloseHandle(handle);  // queried only
  if (!known) return NameState::kUnknown;

  // Windows answers a short (8.3) name with the long-named file it belongs
  // to, and a name with dots or spaces at its end with the file whose name
  // it is without them.
  if (!HasWildcards(Wide(name))) {
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW(path.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
      ReportSystemError(reason);
      return NameState::kUnknown;
    }
    (void)FindClose(search);
    if (!SameIgnoringCase(entry.cFileName, Wide(name))) {
      std::string_view trimmed = name;
      while (!trimmed.empty() &&
             (trimmed.back() == '.' || trimmed.back() == ' ')) {
        trimmed.remove_suffix(1);
      }
      if (own_name != nullptr) *own_name = Narrow(entry.cFileName);
      return SameIgnoringCase(entry.cFileName, Wide(trimmed))
                 ? NameState::kTrimmed
                 : NameState::kShortName;
    }
  }
  *facts = found;
  return NameState::kTaken;
}

NameState LookUp(const Place& place, const std::string& name, FileFacts* facts,
                 std::string* reason) {
  return LookUp(place, name, facts, reason, nullptr);
}

Outcome LinkName(const Place& place, const std::string& existing,
                 const std::string& new_name, std::string* reason) {
  const std::wstring path = PathIn(place, existing);
  // A second name of a file that another program holds open so could not
  // be taken away again until that program let go, and not at all while
  // lenx runs where it shares no deletion: none is made.
  if (HeldByAnotherProgram(place, path)) {
    Report(reason, kOpenInAnotherProgram);
    return Outcome::kFailed;
  }
  // CreateHardLinkW never replaces what new_name holds.
  if (CreateHardLinkW(PathIn(place, new_name).c_str(), path.c_str(), nullptr)) {
    return Outcome::kDone;
  }
  const DWORD code = GetLastError();
  ReportSystemError(reason, code);
  // FAT and exFAT have no hard links, and say so in one of these.
  if (code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION) {
    return Outcome::kUnsupported;
  }
  return Outcome::kFailed;
}

Outcome ExchangeNames(const Place&, const std::string&, const std::string&,
                      std::string* reason) {
  // No Windows call swaps two names in one step.
  Report(reason, "names cannot be exchanged here");
  return Outcome::kUnsupported;
}

bool RenameReplacing(const Place& place, const std::string& from,
                     const std::string& to, std::string* reason) {
  const std::wstring source = PathIn(place, from);
  const std::wstring target = PathIn(place, to);
  // Windows refuses to replace a read-only file; asking first keeps that
  // true where the layer below would let it through (wine running as root
  // does).
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return ReportSystemError(reason, ERROR_ACCESS_DENIED);
  }
  // Without MOVEFILE_COPY_ALLOWED it never becomes a copy to another drive;
  // with MOVEFILE_WRITE_THROUGH it returns once the new name is on the disk,
  // which is what SyncDirectory relies on.
  if (MoveFileExW(source.c_str(), target.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  const DWORD code = GetLastError();
  if (code == ERROR_ACCESS_DENIED && RenameOverOpenFile(source, target)) {
    return true;
  }
  return ReportSystemError(reason, code);  // the ordinary rename's reason
}

bool MayReplace(const Place& place, const std::string& name,
                std::string* reason) {
  // Windows refuses to replace a read-only file, whoever asks.
  const std::wstring path = PathIn(place, name);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return ReportSystemError(reason, ERROR_ACCESS_DENIED);
  }
  // And a file that another program holds in a way the rename cannot pass.
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      HeldByAnotherProgram(place, path)) {
    return Report(reason, kOpenInAnotherProgram);
  }
  return true;
}

bool DeleteName(const Place& place, const std::string& name,
                std::string* reason) {
  if (DeleteFileW(PathIn(place, name).c_str())) return true;
  return ReportSystemError(reason);
}

bool SyncDirectory(const Place&, std::string*) {
  // Every rename here is made with MOVEFILE_WRITE_THROUGH (or through a
  // write-through handle), and a hard link is a change NTFS logs before
  // CreateHardLinkW returns: there is nothing left to flush.
  return true;
}

// ---------------------------------------------------------------- locks

namespace {
// The directory lock this run holds, for UnlockDirectory.
HANDLE held_directory_lock = nullptr;
}  // namespace

LockState TryLockDirectory(const Place& place) {
  HANDLE directory = ToHandle(place.directory);
  const bool opened_here = place.directory == kNoHandle;
  if (opened_here) {
    directory = OpenDirectory(place.directory_path, nullptr);
    if (directory == INVALID_HANDLE_VALUE) return LockState::kUnavailable;
  }
  FileFacts facts;
  const bool known = FactsOf(directory, &facts, nullptr);
  if (opened_here) (void)CloseHandle(directory);  // queried only
  if (!known) return LockState::kUnavailable;
  // Named by the directory's identity rather than its name, so that every
  // spelling of it (short, another case, relative) shares one lock, in
  // every session of the machine.
  const std::wstring name =
      Wide("Global\\lenx-directory-" + Hexadecimal(facts.volume) + "-" +
           Hexadecimal(facts.index));
  const HANDLE lock = CreateMutexW(nullptr, FALSE, name.c_str());
  if (lock == nullptr) return LockState::kUnavailable;
  switch (WaitForSingleObject(lock, 0)) {
    // The lock stays held, and its handle open, until lenx ends or lets it
    // go. An abandoned one belonged to a run that was killed; what that run
    // left behind is for this one to find and finish.
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
      held_directory_lock = lock;
      return LockState::kHeld;
    case WAIT_TIMEOUT:
      (void)CloseHandle(lock);
      return LockState::kBusy;
    default:
      (void)CloseHandle(lock);
      return LockState::kUnavailable;
  }
}

void UnlockDirectory(const Place&) {
  if (held_directory_lock == nullptr) return;
  (void)ReleaseMutex(held_directory_lock);  // ends with lenx otherwise
  (void)CloseHandle(held_directory_lock);
  held_directory_lock = nullptr;
}

LockState TryLockFile(Handle) {
  // Windows' byte-range locks would stop lenx's own reads of the file; the
  // directory's lock keeps every other run out instead.
  return LockState::kUnavailable;
}

Handle OpenToLock(const Place& place, const std::string& name,
                  FileFacts* facts) {
  if (IsDeviceName(Wide(name))) return kNoHandle;
  // Attributes only: no other program's sharing refuses it, and it stands
  // in no rename's or deletion's way.
  return OpenRegularFile(PathIn(place, name), FILE_READ_ATTRIBUTES, 0, facts,
                         nullptr);
}

// ---------------------------------------------------------------- files

Handle OpenExisting(const Place& place, FileFacts* facts, std::string* reason) {
  if (IsDeviceName(Wide(place.name))) {
    Report(reason, kNotARegularFile);
    return kNoHandle;
  }
  // With DELETE asked for, a program that has the file open without
  // sharing deletion (as the C runtime's fopen opens it) is found now,
  // before anything changes, rather than at the switch of names.
  const std::wstring path = PathIn(place, place.name);
  FileFacts found;
  Handle checked = OpenRegularFile(
      path, GENERIC_READ | DELETE | FILE_READ_ATTRIBUTES, 0, &found, reason);
  if (checked == kNoHandle) return kNoHandle;
  // Where names do not go at once, any other program's handle stops the
  // switch; and the old contents are flushed before it through a handle
  // that writes, which a handle that shares no writing refuses. Looked for
  // with lenx's own handle closed; the file is opened again after the look,
  // and must be the one checked.
  (void)CloseHandle(ToHandle(checked));  // the check's alone
  if (HeldByAnotherProgram(place, path, DELETE | FILE_WRITE_DATA)) {
    Report(reason, kOpenInAnotherProgram);
    return kNoHandle;
  }
  FileFacts again;
  checked = OpenRegularFile(path, GENERIC_READ | DELETE | FILE_READ_ATTRIBUTES,
                            0, &again, reason);
  if (checked == kNoHandle) return kNoHandle;
  if (!again.IsSameFileAs(found)) {
    (void)CloseHandle(ToHandle(checked));  // never handed out
    Report(reason, kChangedAfterTheCheck);
    return kNoHandle;
  }
  found = again;
  // The handle kept for the run asks for no DELETE: held all along, it
  // would make every other program's open without delete sharing fail
  // while lenx works. Reopened from the handle, it is the same file.
  const HANDLE kept =
      ReOpenFile(ToHandle(checked), GENERIC_READ | FILE_READ_ATTRIBUTES,
                 kShareAll, FILE_FLAG_OPEN_REPARSE_POINT);
  if (kept == INVALID_HANDLE_VALUE) ReportSystemError(reason);
  (void)CloseHandle(ToHandle(checked));  // the check's alone
  if (kept == INVALID_HANDLE_VALUE) return kNoHandle;
  *facts = found;
  return FromHandle(kept);
}

bool MayWrite(const Place& place, std::string* reason) {
  const std::wstring path = PathIn(place, place.name);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ReportSystemError(reason);
  // Windows itself refuses to open a read-only file for writing; asking
  // first keeps that true where the layer below would let it through (wine
  // running as root does).
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return Report(reason, kReadOnly);
  }
  // Opened for writing and closed again, unwritten: a read-only drive or an
  // access list says no here.
  const HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // Another program's sharing is no lack of permission.
    if (GetLastError() == ERROR_SHARING_VIOLATION) return true;
    return ReportSystemError(reason);
  }
  (void)CloseHandle(handle);  // opened for the check only
  return true;
}

bool MayChangeNames(const Place& place, std::string* reason) {
  // Opened asking for the rights to add and remove entries, and closed
  // again: an access list or a read-only drive says no here.
  const HANDLE directory =
      CreateFileW(DirectoryToOpen(place.directory_path).c_str(),
                  FILE_ADD_FILE | FILE_DELETE_CHILD, kShareAll, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (directory == INVALID_HANDLE_VALUE) {
    // Another program's sharing is no lack of permission.
    if (GetLastError() == ERROR_SHARING_VIOLATION) return true;
    return ReportSystemError(reason);
  }
  (void)CloseHandle(directory);  // opened for the check only
  return true;
}

// Windows has no leases and cannot tell; its sharing rules, checked when
// the file was opened, are what keep writers out: the check's DELETE access
// refuses the writers that would spoil the switch, and one that shares
// deletion goes on writing into the old file, which becomes the backup.
Writers HoldOffWriters(Handle) { return Writers::kUnknown; }
bool WriterWaiting(Handle) { return false; }

bool Measure(Handle file, FileFacts* facts, std::string* reason) {
  return FactsOf(ToHandle(file), facts, reason);
}

// Windows makes no file without a name.
constexpr const char* kNoUnnamedFiles =
    "files without a name cannot be made here";

Outcome CreateUnnamed(const Place&, Handle* file, std::string* reason) {
  *file = kNoHandle;
  Report(reason, kNoUnnamedFiles);
  return Outcome::kUnsupported;
}

Handle CreateNamed(const Place& place, const std::string& name,
                   std::string* reason) {
  if (IsDeviceName(Wide(name))) {
    Report(reason, kNotARegularFile);
    return kNoHandle;
  }
  // CREATE_NEW fails on any name that exists, a short one or a link
  // included, so nothing is written through a name that someone else took.
  // Others may read the new file while it is written, but not change it.
  // Who may use it is its access list, which it takes from the directory,
  // as every new file there does.
  const HANDLE handle = CreateFileW(
      PathIn(place, name).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    ReportSystemError(reason);
    return kNoHandle;
  }
  return FromHandle(handle);
}

bool GiveName(const Place&, Handle, const std::string&, std::string* reason) {
  // Never asked: CreateUnnamed makes no file here.
  return Report(reason, kNoUnnamedFiles);
}

bool SetOwner(Handle, std::uint32_t owner, std::uint32_t group,
              std::string* reason) {
  // FileFacts has no owner here, so the only owner asked for is the 0 that
  // every file's facts hold, and the new file has it already.
  if (owner == 0 && group == 0) return true;
  return Report(reason, "files have no owner numbers here");
}

bool SetPermissions(Handle file, std::uint32_t permissions,
                    std::string* reason) {
  const HANDLE handle = ToHandle(file);
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic,
                                    sizeof basic)) {
    return ReportSystemError(reason);
  }
  // The times stay as they are (0 leaves them), and so do the attributes
  // lenx does not keep (archive, say). No attributes at all is spelt
  // FILE_ATTRIBUTE_NORMAL, since 0 would leave them too. The read-only one
  // stops no write through a handle that is open already.
  basic.CreationTime.QuadPart = 0;
  basic.LastAccessTime.QuadPart = 0;
  basic.LastWriteTime.QuadPart = 0;
  basic.ChangeTime.QuadPart = 0;
  basic.FileAttributes = (basic.FileAttributes & ~kKeptAttributes) |
                         (permissions & kKeptAttributes);
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)) {
    return true;
  }
  return ReportSystemError(reason);
}

bool CopyAttributes(Handle, Handle, std::string*) {
  // What POSIX keeps in extended attributes and access lists is, on
  // Windows, the access list, and the new file takes its directory's
  // inheritable one as every file made there does; lenx has never copied
  // an old file's own entries, and alternate data streams are not
  // carried over either.
  return true;
}

bool Sync(Handle file, std::string* reason) {
  if (FlushFileBuffers(ToHandle(file))) return true;
  if (GetLastError() != ERROR_ACCESS_DENIED) return ReportSystemError(reason);
  // Only a handle that may write can flush: the file lenx opened to read.
  const HANDLE writable =
      ReOpenFile(ToHandle(file), GENERIC_WRITE, kShareAll, 0);
  if (writable == INVALID_HANDLE_VALUE) return ReportSystemError(reason);
  const bool flushed = FlushFileBuffers(writable) != 0;
  if (!flushed) (void)ReportSystemError(reason);
  (void)CloseHandle(writable);  // opened only to flush
  return flushed;
}

bool Close(Handle file, std::string* reason) {
  if (CloseHandle(ToHandle(file))) return true;
  return ReportSystemError(reason);
}

// ---------------------------------------------------------------- data

bool ReadAt(Handle file, std::int64_t offset, char* buffer, std::size_t size,
            std::size_t* delivered, std::string* reason) {
  *delivered = 0;
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  // ReadFile takes a 32-bit count.
  const DWORD asked =
      size > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(size);
  DWORD read = 0;
  if (ReadFile(ToHandle(file), buffer, asked, &read, &at)) {
    *delivered = read;
    return true;
  }
  if (GetLastError() == ERROR_HANDLE_EOF) return true;  // past the end
  return ReportSystemError(reason);
}

namespace {

// ERROR_DISK_QUOTA_EXCEEDED, which mingw's headers lack.
constexpr DWORD kErrorDiskQuotaExceeded = 1295;

Written WriteFailed(std::string* reason, DWORD code = GetLastError()) {
  (void)ReportSystemError(reason, code);
  switch (code) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case kErrorDiskQuotaExceeded:
      return Written::kNoRoom;
    default:
      return Written::kFailed;
  }
}

}  // namespace

Written WriteAt(Handle file, std::int64_t offset, const char* bytes,
                std::size_t size, std::string* reason) {
  while (size > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
    at.OffsetHigh =
        static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    const DWORD asked =
        size > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(ToHandle(file), bytes, asked, &written, &at)) {
      return WriteFailed(reason);
    }
    if (written == 0) {
      // Nothing taken, nothing said.
      return WriteFailed(reason, ERROR_WRITE_FAULT);
    }
    bytes += written;
    size -= written;
    offset += written;
  }
  return Written::kDone;
}

Written SetLength(Handle file, std::int64_t length, std::string* reason) {
  FILE_END_OF_FILE_INFO end;
  end.EndOfFile.QuadPart = length;
  if (SetFileInformationByHandle(ToHandle(file), FileEndOfFileInfo, &end,
                                 sizeof end)) {
    return Written::kDone;
  }
  return WriteFailed(reason);
}

bool FreeSpace(const Place& place, std::int64_t* bytes, std::string* reason) {
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(DirectoryToOpen(place.directory_path).c_str(),
                           &available, nullptr, nullptr)) {
    return ReportSystemError(reason);
  }
  *bytes = static_cast<std::int64_t>(available.QuadPart);
  return true;
}

// FindData and FindHole: no holes (host_defaults/no_holes.cc); the gaps a
// copy leaves read as zeros all the same.

bool StorageOf(Handle directory, StorageFacts* facts, std::string*) {
  // Nothing here decides how to copy: the system never copies for lenx.
  *facts = StorageFacts{};
  DWORD longest = 0;
  facts->longest_name =
      GetVolumeInformationByHandleW(ToHandle(directory), nullptr, 0, nullptr,
                                    &longest, nullptr, nullptr, 0) &&
              longest > 0
          ? longest
          : 255;  // what NTFS, FAT and exFAT take alike
  return true;
}

// CopyInKernel: Windows has no call that copies a range of one open file
// into another (host_defaults/no_kernel_copy.cc). CloneRange: only ReFS
// could share blocks, through a control code of its own, so lenx writes
// every byte of a fill (host_defaults/no_shared_blocks.cc).

}  // namespace lenx
