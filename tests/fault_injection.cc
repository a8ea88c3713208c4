// Loaded into lenx with LD_PRELOAD by the end-to-end tests, to bring about
// what a real system does only now and then: a failing stat, another process
// changing the file at the moment lenx renames it, a kernel copy that is
// refused, fails, stops short or is interrupted, or a put-back that fails;
// or a disk slow enough that a rewrite takes seconds.
// Each fault is asked for by an environment variable and is off without it.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

bool EndsWith(const char* text, const char* suffix) {
  const std::size_t text_length = std::strlen(text);
  const std::size_t suffix_length = std::strlen(suffix);
  return text_length >= suffix_length &&
         std::strcmp(text + text_length - suffix_length, suffix) == 0;
}

// LENX_FAULT_STAT_EIO=SUFFIX: looking at a name that ends in SUFFIX without
// opening it fails with EIO.
bool StatFails(const char* path) {
  const char* suffix = std::getenv("LENX_FAULT_STAT_EIO");
  if (suffix == nullptr || path == nullptr || !EndsWith(path, suffix)) {
    return false;
  }
  errno = EIO;
  return true;
}

// LENX_FAULT_LOCKED_BACKUP=NAME: the first look at NAME (a backup's name)
// finds it just made by another run: a file of its own, held locked.
void PlantLockedBackup(const char* path) {
  static bool planted = false;
  const char* name = std::getenv("LENX_FAULT_LOCKED_BACKUP");
  if (planted || name == nullptr || path == nullptr ||
      std::strcmp(path, name) != 0) {
    return;
  }
  planted = true;
  const int fd = open(path, O_RDWR | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return;
  const char contents[] = "another run's only copy";
  (void)!write(fd, contents, sizeof contents - 1);
  // A lock of this description, which lenx's own opens do not share; the
  // descriptor stays open as long as lenx runs.
  (void)flock(fd, LOCK_EX);
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void WriteFile(const std::string& path, const std::string& bytes, int flags) {
  const int fd = open(path.c_str(), O_WRONLY | flags, 0644);
  if (fd < 0) return;
  (void)!write(fd, bytes.data(), bytes.size());
  close(fd);
}

// LENX_FAULT_AT_RENAME=ACTION acts on lenx's first no-replace rename, the
// one that turns the file into its backup:
//   swap-fifo        just before it, the file moves to NAME.moved and a
//                    FIFO takes its name
//   truncate:N       just after it, the backup is cut to N bytes
//   append:N         just after it, N bytes are appended to the backup
//   plant-link:PATH  just after it, a symbolic link to PATH takes the name
//   plant-file       just after it, a new file takes the name
//   signal:N         just after it, signal N is sent to lenx
bool Before(const char* from) {
  const char* action = std::getenv("LENX_FAULT_AT_RENAME");
  if (action == nullptr || std::strcmp(action, "swap-fifo") != 0) return false;
  const std::string moved = std::string(from) + ".moved";
  if (rename(from, moved.c_str()) != 0) return false;
  return mkfifo(from, 0644) == 0;
}

void After(const char* from, const char* to) {
  const char* action = std::getenv("LENX_FAULT_AT_RENAME");
  if (action == nullptr) return;
  const std::string text = action;
  const std::size_t colon = text.find(':');
  const std::string verb = text.substr(0, colon);
  const std::string argument =
      colon == std::string::npos ? "" : text.substr(colon + 1);
  if (verb == "truncate") {
    (void)truncate(to, std::atol(argument.c_str()));
  } else if (verb == "append") {
    WriteFile(to, std::string(std::atol(argument.c_str()), 'Z'), O_APPEND);
  } else if (verb == "plant-link") {
    (void)symlink(argument.c_str(), from);
  } else if (verb == "plant-file") {
    WriteFile(from, "planted", O_CREAT | O_EXCL);
  } else if (verb == "signal") {
    (void)raise(std::atoi(argument.c_str()));
  }
}

// The errors a test may name in LENX_FAULT_COPY_FILE_RANGE; any other is
// given by its number.
int ErrorNumber(const std::string& name) {
  static const struct {
    const char* name;
    int number;
  } kKnown[] = {
      {"EXDEV", EXDEV},   {"EINVAL", EINVAL}, {"EOPNOTSUPP", EOPNOTSUPP},
      {"ENOSYS", ENOSYS}, {"EPERM", EPERM},   {"EBADF", EBADF},
      {"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT},
      {"EFBIG", EFBIG},   {"ENOMEM", ENOMEM}, {"EINTR", EINTR},
  };
  for (const auto& known : kKnown) {
    if (name == known.name) return known.number;
  }
  return std::atoi(name.c_str());
}

// LENX_FAULT_COPY_FILE_RANGE=ERROR[@N]: the Nth call of copy_file_range (the
// first when N is not given) copies nothing and fails with ERROR, a name
// such as EXDEV or a number. Every other call goes through.
// LENX_FAULT_COPY_FILE_RANGE_MOST=BYTES: no call copies more than BYTES, as
// a kernel may stop short.
// LENX_FAULT_COPY_FILE_RANGE_SIGNAL=N: signal N arrives during the first
// call, once it has copied.
int CopyFailure(long call) {
  const char* setting = std::getenv("LENX_FAULT_COPY_FILE_RANGE");
  if (setting == nullptr) return 0;
  const std::string text = setting;
  const std::size_t at = text.find('@');
  const long failing_call =
      at == std::string::npos ? 1 : std::atol(text.c_str() + at + 1);
  return call == failing_call ? ErrorNumber(text.substr(0, at)) : 0;
}

// LENX_FAULT_SLOW_MS=N: every write of data to a regular file (write,
// pwrite, pwrite64, copy_file_range) first waits N milliseconds, as a slow
// disk would. Writes to a terminal or a pipe, lenx's messages, never wait.
void WaitIfSlow(int descriptor) {
  const char* setting = std::getenv("LENX_FAULT_SLOW_MS");
  if (setting == nullptr) return;
  struct stat status;
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(setting)));
}

}  // namespace

extern "C" {

ssize_t write(int descriptor, const void* bytes, std::size_t count) {
  static const auto next =
      Next<ssize_t (*)(int, const void*, std::size_t)>("write");
  WaitIfSlow(descriptor);
  return next(descriptor, bytes, count);
}

ssize_t pwrite(int descriptor, const void* bytes, std::size_t count,
               off_t offset) {
  static const auto next =
      Next<ssize_t (*)(int, const void*, std::size_t, off_t)>("pwrite");
  WaitIfSlow(descriptor);
  return next(descriptor, bytes, count, offset);
}

ssize_t pwrite64(int descriptor, const void* bytes, std::size_t count,
                 off64_t offset) {
  static const auto next =
      Next<ssize_t (*)(int, const void*, std::size_t, off64_t)>("pwrite64");
  WaitIfSlow(descriptor);
  return next(descriptor, bytes, count, offset);
}

int lstat(const char* path, struct stat* status) {
  if (StatFails(path)) return -1;
  PlantLockedBackup(path);
  static const auto next =
      Next<int (*)(const char*, struct stat*)>("lstat");
  return next(path, status);
}

int fstatat(int directory, const char* path, struct stat* status, int flags) {
  if (StatFails(path)) return -1;
  PlantLockedBackup(path);
  static const auto next =
      Next<int (*)(int, const char*, struct stat*, int)>("fstatat");
  return next(directory, path, status, flags);
}

// With 64-bit file offsets the calls above arrive under these names.
int lstat64(const char* path, struct stat64* status) {
  if (StatFails(path)) return -1;
  PlantLockedBackup(path);
  static const auto next =
      Next<int (*)(const char*, struct stat64*)>("lstat64");
  return next(path, status);
}

int fstatat64(int directory, const char* path, struct stat64* status,
              int flags) {
  if (StatFails(path)) return -1;
  PlantLockedBackup(path);
  static const auto next =
      Next<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
  return next(directory, path, status, flags);
}

int renameat2(int from_directory, const char* from, int to_directory,
              const char* to, unsigned int flags) {
  static const auto next =
      Next<int (*)(int, const char*, int, const char*, unsigned int)>(
          "renameat2");
  static bool first = true;
  const bool acting = first && flags == RENAME_NOREPLACE;
  if (acting) first = false;
  if (acting) (void)Before(from);
  const int result = next(from_directory, from, to_directory, to, flags);
  if (acting && result == 0) After(from, to);
  return result;
}

// LENX_FAULT_RENAME=ERROR: every rename that may replace its target (the
// one that puts a backup back over lenx's own new file) fails with ERROR.
int rename(const char* from, const char* to) {
  if (const char* error = std::getenv("LENX_FAULT_RENAME")) {
    errno = ErrorNumber(error);
    return -1;
  }
  static const auto next = Next<int (*)(const char*, const char*)>("rename");
  return next(from, to);
}

ssize_t copy_file_range(int in, off64_t* in_offset, int out,
                        off64_t* out_offset, std::size_t length,
                        unsigned int flags) {
  static const auto next =
      Next<ssize_t (*)(int, off64_t*, int, off64_t*, std::size_t,
                       unsigned int)>("copy_file_range");
  static long calls = 0;
  const long call = ++calls;
  WaitIfSlow(out);
  if (const int error = CopyFailure(call)) {
    errno = error;
    return -1;
  }
  if (const char* most = std::getenv("LENX_FAULT_COPY_FILE_RANGE_MOST")) {
    const std::size_t limit = std::strtoul(most, nullptr, 10);
    if (limit < length) length = limit;
  }
  const ssize_t result =
      next(in, in_offset, out, out_offset, length, flags);
  const char* signal = std::getenv("LENX_FAULT_COPY_FILE_RANGE_SIGNAL");
  if (signal != nullptr && call == 1) (void)raise(std::atoi(signal));
  return result;
}

}  // extern "C"
