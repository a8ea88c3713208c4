// The POSIX host: every system call lenx makes lives in this file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "host.h"

namespace lenx {
namespace {

// Takes over fd as a stream, closing it when that fails.
std::FILE* StreamFor(int fd, const char* mode) {
  if (fd < 0) return nullptr;
  std::FILE* stream = fdopen(fd, mode);
  if (stream == nullptr) (void)close(fd);  // never handed out
  return stream;
}

}  // namespace

void WriteConsole(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::FILE* OpenForUpdate(const char* path) {
  // O_NONBLOCK keeps a FIFO or a device from holding the open; anything but a
  // regular file is refused right after.
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    (void)close(fd);  // opened for the check only
    return nullptr;
  }
  return StreamFor(fd, "r+b");
}

std::int64_t FileLength(std::FILE* file) {
  struct stat status;
  if (fstat(fileno(file), &status) != 0) return -1;
  return static_cast<std::int64_t>(status.st_size);
}

bool SeekFromStart(std::FILE* file, std::int64_t offset) {
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::size_t FileNameStart(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

bool NameTheSameFile(const char* first, const char* second) {
  struct stat first_status;
  struct stat second_status;
  return stat(first, &first_status) == 0 && stat(second, &second_status) == 0 &&
         first_status.st_dev == second_status.st_dev &&
         first_status.st_ino == second_status.st_ino;
}

bool DeleteFile(const char* path) { return unlink(path) == 0; }

bool RenameNoReplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
    return true;
  }
  // Some file systems cannot rename without replacing; a new link fails on an
  // existing name just the same.
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (link(from, to) != 0) return false;
  if (unlink(from) == 0) return true;
  (void)unlink(to);  // undo the link so that nothing has changed
  return false;
}

std::FILE* OpenForReading(const char* path) {
  return StreamFor(open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC), "rb");
}

std::FILE* CreateAnew(const char* path, std::FILE* permissions_from) {
  struct stat status;
  if (fstat(fileno(permissions_from), &status) != 0) return nullptr;
  const mode_t permissions = status.st_mode & 0777;
  const int fd =
      open(path, O_RDWR | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, permissions);
  if (fd < 0) return nullptr;
  // The umask may have narrowed the bits further; the file keeps exactly the
  // old ones. When the name was somebody else's after all, it stays theirs.
  (void)fchmod(fd, permissions);
  return StreamFor(fd, "w+b");
}

bool CopyByteByByte(std::FILE* source, std::FILE* destination) {
  // lenx has one thread, so the per-call locking of getc and putc is waste.
  // Four reads come before their four writes: as far as the compiler knows a
  // write may change any byte, the stream's read position included, so after
  // each write that position is read back from memory. Between reads it stays
  // in a register, and four bytes wait for one round trip instead of four.
  const auto put = [destination](int byte) {
    return putc_unlocked(byte, destination) != EOF;
  };
  for (;;) {
    const int first = getc_unlocked(source);
    if (first == EOF) break;
    const int second = getc_unlocked(source);
    if (second == EOF) {
      if (!put(first)) return false;
      break;
    }
    const int third = getc_unlocked(source);
    if (third == EOF) {
      if (!put(first) || !put(second)) return false;
      break;
    }
    const int fourth = getc_unlocked(source);
    if (fourth == EOF) {
      if (!put(first) || !put(second) || !put(third)) return false;
      break;
    }
    if (!put(first) || !put(second) || !put(third) || !put(fourth)) {
      return false;
    }
  }
  return !ferror_unlocked(source);
}

bool WriteByteRepeatedly(std::FILE* destination, unsigned char byte,
                         std::int64_t count) {
  for (; count > 0; --count) {
    if (putc_unlocked(byte, destination) == EOF) return false;
  }
  return true;
}

}  // namespace lenx
