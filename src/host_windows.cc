// The Windows host: every Win32 and C runtime call lenx makes on Windows lives
// in this file. Names go to the ANSI ("A") calls, in the code page the command
// line arrived in, so a name reaches the file system exactly as it was typed.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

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

HANDLE HandleOf(std::FILE* stream) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

// Takes over handle as a binary stream, closing it when that fails.
std::FILE* StreamFor(HANDLE handle, int descriptor_flags, const char* mode) {
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle),
                                         descriptor_flags | _O_BINARY);
  if (descriptor < 0) {
    (void)CloseHandle(handle);  // never handed out
    return nullptr;
  }
  std::FILE* stream = _fdopen(descriptor, mode);
  if (stream == nullptr) (void)_close(descriptor);  // closes the handle too
  return stream;
}

}  // namespace

void WriteConsole(std::string_view bytes) {
  // In its default text mode the C runtime would turn each "\n" of a CR LF
  // into another CR LF. Set once, before the first byte goes out.
  static const bool binary = _setmode(_fileno(stdout), _O_BINARY) != -1;
  (void)binary;  // a console that refuses still gets the bytes
  while (!bytes.empty()) {
    // _write takes an unsigned int count.
    const unsigned int chunk = bytes.size() > 0x10000
                                   ? 0x10000u
                                   : static_cast<unsigned int>(bytes.size());
    const int written = _write(_fileno(stdout), bytes.data(), chunk);
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::FILE* OpenForUpdate(const char* path) {
  // Sharing as the C runtime's own "r+b" does. CreateFile waits for no
  // device or pipe: a directory fails to open, and a device or a pipe opens
  // at once and is refused just below by its type.
  const HANDLE handle = CreateFileA(
      path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  // NUL, CON, COM1 and the like are character devices whatever directory
  // they seem to be in; only a file on a disk is a file to rewrite.
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileType(handle) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(handle, &information) ||
      (information.dwFileAttributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    // Windows itself refuses to open a read-only file for writing; asking
    // again keeps that true where the layer below would let it through (wine
    // running as root does).
    (void)CloseHandle(handle);  // opened for the check only
    return nullptr;
  }
  return StreamFor(handle, _O_RDWR, "r+b");
}

std::int64_t FileLength(std::FILE* file) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(HandleOf(file), &size)) return -1;
  return static_cast<std::int64_t>(size.QuadPart);
}

bool SeekFromStart(std::FILE* file, std::int64_t offset) {
  return _fseeki64(file, offset, SEEK_SET) == 0;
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

bool NameTheSameFile(const char* first, const char* second) {
  // No access asked for: the query must work on any file, open or read-only,
  // and on a directory too.
  BY_HANDLE_FILE_INFORMATION information[2];
  const char* const paths[2] = {first, second};
  for (int i = 0; i < 2; ++i) {
    const HANDLE handle = CreateFileA(
        paths[i], 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool known = GetFileInformationByHandle(handle, &information[i]);
    (void)CloseHandle(handle);  // queried only
    if (!known) return false;
  }
  return information[0].dwVolumeSerialNumber ==
             information[1].dwVolumeSerialNumber &&
         information[0].nFileIndexHigh == information[1].nFileIndexHigh &&
         information[0].nFileIndexLow == information[1].nFileIndexLow;
}

bool DeleteFile(const char* path) { return DeleteFileA(path) != 0; }

bool RenameNoReplace(const char* from, const char* to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing name makes the move fail,
  // and without MOVEFILE_COPY_ALLOWED it never becomes a copy to another
  // drive.
  return MoveFileExA(from, to, 0) != 0;
}

std::FILE* OpenForReading(const char* path) {
  return StreamFor(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                   _O_RDONLY, "rb");
}

std::FILE* CreateAnew(const char* path, std::FILE* permissions_from) {
  // What Windows keeps per file and a new file would not inherit: the
  // read-only, hidden and system attributes. Who may read the file is its
  // access list, and the new file takes its directory's inheritable one, as
  // every new file there does.
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(HandleOf(permissions_from), &information)) {
    return nullptr;
  }
  const DWORD kept = information.dwFileAttributes & kKeptAttributes;
  return StreamFor(
      CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                  kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL, nullptr),
      _O_RDWR, "w+b");
}

bool CopyByteByByte(std::FILE* source, std::FILE* destination) {
  // lenx has one thread, so the per-call locking of getc and putc is waste.
  int byte;
  while ((byte = _getc_nolock(source)) != EOF) {
    if (_putc_nolock(byte, destination) == EOF) return false;
  }
  return !std::ferror(source);
}

bool WriteByteRepeatedly(std::FILE* destination, unsigned char byte,
                         std::int64_t count) {
  for (std::int64_t written = 0; written < count; ++written) {
    if (_putc_nolock(byte, destination) == EOF) return false;
  }
  return true;
}

KernelCopy CopyInKernel(std::FILE*, std::int64_t, std::FILE*, std::int64_t,
                        std::int64_t* copied) {
  // Windows has no call that copies a range of one open file into another,
  // so lenx moves the bytes itself there, through its own buffer.
  *copied = 0;
  return KernelCopy::kRefused;
}

}  // namespace lenx
