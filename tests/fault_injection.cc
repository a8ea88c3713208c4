// Loaded into lenx with LD_PRELOAD by the end-to-end tests, to bring about
// what a real system does only now and then: a failing call at any step,
// another process changing the file at a chosen instant, a kill between two
// steps, a kernel copy that is refused, fails, stops short or is
// interrupted, or a disk slow enough that a rewrite takes seconds. Each
// fault is asked for by an environment variable and is off without it.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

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

// LENX_FAULT_FAT_MODES: every regular file shows lenx the permission bits
// of a FAT mount instead of its own: 0777, or 0555 for a file without its
// owner's write bit (FAT's read-only attribute), as the kernel's vfat shows
// them.
template <typename Mode>
void ShowFatMode(int result, Mode* mode) {
  if (result != 0 || std::getenv("LENX_FAULT_FAT_MODES") == nullptr ||
      !S_ISREG(*mode)) {
    return;
  }
  const Mode shown = (*mode & S_IWUSR) != 0 ? 0777 : 0555;
  *mode = static_cast<Mode>((*mode & S_IFMT) | shown);
}

void ShowFatModes(int result, struct stat64* status) {
  ShowFatMode(result, &status->st_mode);
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// LENX_FAULT_AT holds rules, one per line, of the form CALL[@NAME][#N]=ACTION:
// at the Nth call of CALL (every call when #N is not given), where CALL is
// one of the calls hooked below by its plain name (openat, create for an
// openat that makes a file, faccessat, linkat, renameat2, renameat, unlinkat,
// fsync, fchmod, fchown, fsetxattr, pwrite, ftruncate, syncfs; close, of a
// regular file open for writing, which is lenx's new file; pause, a poll of
// no descriptors, which is how lenx waits; clone, an ioctl that shares
// blocks within a file), ACTION is
//   fail:ERROR     the call does nothing and fails with ERROR (a close
//                  closes the file all the same, as a close that reports
//                  a late write error does)
//   before:SHELL   sh -c SHELL runs, in lenx's directory, just before it
//   after:SHELL    just after it
//   signal:N       signal N is raised just after it (9 kills lenx there)
// With @NAME the rule is only for calls on a name that is NAME as lenx gives
// it (either name of a call that takes two), and N counts those calls only.
struct Rule {
  std::string call;
  std::string name;  // "": calls on any name
  long nth = 0;      // 0: every call
  std::string verb;
  std::string argument;
};

int ErrorNumber(const std::string& name);

const std::vector<Rule>& Rules() {
  static const std::vector<Rule> rules = [] {
    std::vector<Rule> parsed;
    const char* setting = std::getenv("LENX_FAULT_AT");
    if (setting == nullptr) return parsed;
    std::string text = setting;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      start = end + 1;
      const std::size_t equals = line.find('=');
      const std::size_t colon = line.find(':', equals);
      if (equals == std::string::npos || colon == std::string::npos) continue;
      Rule rule;
      rule.call = line.substr(0, equals);
      const std::size_t hash = rule.call.find('#');
      if (hash != std::string::npos) {
        rule.nth = std::atol(rule.call.c_str() + hash + 1);
        rule.call.resize(hash);
      }
      const std::size_t at = rule.call.find('@');
      if (at != std::string::npos) {
        rule.name = rule.call.substr(at + 1);
        rule.call.resize(at);
      }
      rule.verb = line.substr(equals + 1, colon - equals - 1);
      rule.argument = line.substr(colon + 1);
      parsed.push_back(rule);
    }
    return parsed;
  }();
  return rules;
}

// Runs command in a shell that does not load this library.
void RunShell(const std::string& command) {
  const pid_t child = fork();
  if (child == 0) {
    (void)unsetenv("LD_PRELOAD");
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (child > 0) (void)waitpid(child, &status, 0);
}

// The rules that apply to this call of call, on the names given (none, one
// or two), counted from 1: all calls of call, and those on each name.
std::vector<const Rule*> RulesFor(const char* call,
                                  const char* first_name = nullptr,
                                  const char* second_name = nullptr) {
  static std::map<std::string, long> calls;
  const long count = ++calls[call];
  std::map<std::string, long> on_name;
  for (const char* name : {first_name, second_name}) {
    if (name == nullptr || on_name.count(name) != 0) continue;
    on_name[name] = ++calls[std::string(call) + "@" + name];
  }
  std::vector<const Rule*> applying;
  for (const Rule& rule : Rules()) {
    if (rule.call != call) continue;
    long nth = count;
    if (!rule.name.empty()) {
      const auto found = on_name.find(rule.name);
      if (found == on_name.end()) continue;
      nth = found->second;
    }
    if (rule.nth == 0 || rule.nth == nth) applying.push_back(&rule);
  }
  return applying;
}

// Runs the rules due before the call; true, with errno set, when the call
// is to fail instead of running.
bool Before(const std::vector<const Rule*>& rules) {
  for (const Rule* rule : rules) {
    if (rule->verb == "before") RunShell(rule->argument);
  }
  for (const Rule* rule : rules) {
    if (rule->verb == "fail") {
      errno = ErrorNumber(rule->argument);
      return true;
    }
  }
  return false;
}

void After(const std::vector<const Rule*>& rules) {
  const int saved = errno;
  for (const Rule* rule : rules) {
    if (rule->verb == "after") RunShell(rule->argument);
    if (rule->verb == "signal") (void)raise(std::atoi(rule->argument.c_str()));
  }
  errno = saved;
}

// Wraps one call of a hooked function in its rules; the names are those the
// call works on, for rules that name one.
template <typename Call>
auto Hooked(const char* name, Call call, const char* first_name = nullptr,
            const char* second_name = nullptr) -> decltype(call()) {
  const std::vector<const Rule*> rules =
      RulesFor(name, first_name, second_name);
  if (Before(rules)) return -1;
  const auto result = call();
  After(rules);
  return result;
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
      {"EACCES", EACCES}, {"EEXIST", EEXIST}, {"EAGAIN", EAGAIN},
      {"EROFS", EROFS},   {"EMLINK", EMLINK}, {"ENOENT", ENOENT},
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

int lstat(const char* path, struct stat* status) {
  if (StatFails(path)) return -1;
  PlantLockedBackup(path);
  static const auto next = Next<int (*)(const char*, struct stat*)>("lstat");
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
  const int result = next(directory, path, status, flags);
  ShowFatModes(result, status);
  return result;
}

int fstat64(int fd, struct stat64* status) {
  static const auto next = Next<int (*)(int, struct stat64*)>("fstat64");
  const int result = next(fd, status);
  ShowFatModes(result, status);
  return result;
}

int statx(int directory, const char* path, int flags, unsigned int mask,
          struct statx* status) {
  static const auto next =
      Next<int (*)(int, const char*, int, unsigned int, struct statx*)>(
          "statx");
  const int result = next(directory, path, flags, mask, status);
  ShowFatMode(result, &status->stx_mode);
  return result;
}

int openat64(int directory, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  static const auto next =
      Next<int (*)(int, const char*, int, ...)>("openat64");
  const bool creates =
      (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return Hooked(
      creates ? "create" : "openat",
      [&] { return next(directory, path, flags, mode); }, path);
}

int linkat(int from_directory, const char* from, int to_directory,
           const char* to, int flags) {
  static const auto next =
      Next<int (*)(int, const char*, int, const char*, int)>("linkat");
  return Hooked(
      "linkat",
      [&] { return next(from_directory, from, to_directory, to, flags); }, from,
      to);
}

int renameat2(int from_directory, const char* from, int to_directory,
              const char* to, unsigned int flags) {
  static const auto next =
      Next<int (*)(int, const char*, int, const char*, unsigned int)>(
          "renameat2");
  return Hooked(
      "renameat2",
      [&] { return next(from_directory, from, to_directory, to, flags); }, from,
      to);
}

int renameat(int from_directory, const char* from, int to_directory,
             const char* to) {
  static const auto next =
      Next<int (*)(int, const char*, int, const char*)>("renameat");
  return Hooked(
      "renameat", [&] { return next(from_directory, from, to_directory, to); },
      from, to);
}

int faccessat(int directory, const char* path, int mode, int flags) {
  static const auto next =
      Next<int (*)(int, const char*, int, int)>("faccessat");
  return Hooked(
      "faccessat", [&] { return next(directory, path, mode, flags); }, path);
}

int unlinkat(int directory, const char* path, int flags) {
  static const auto next = Next<int (*)(int, const char*, int)>("unlinkat");
  return Hooked(
      "unlinkat", [&] { return next(directory, path, flags); }, path);
}

int close(int fd) {
  static const auto next = Next<int (*)(int)>("close");
  // Only lenx's new file: its only regular file open for writing.
  struct stat status;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY || fstat(fd, &status) != 0 ||
      !S_ISREG(status.st_mode)) {
    return next(fd);
  }
  const std::vector<const Rule*> rules = RulesFor("close");
  const bool fails = Before(rules);
  const int error = errno;
  const int result = next(fd);
  After(rules);
  if (!fails) return result;
  errno = error;
  return -1;
}

int poll(struct pollfd* descriptors, nfds_t count, int timeout) {
  static const auto next = Next<int (*)(struct pollfd*, nfds_t, int)>("poll");
  if (count != 0) return next(descriptors, count, timeout);
  return Hooked("pause", [&] { return next(descriptors, count, timeout); });
}

int fsync(int fd) {
  static const auto next = Next<int (*)(int)>("fsync");
  return Hooked("fsync", [&] { return next(fd); });
}

int syncfs(int fd) {
  static const auto next = Next<int (*)(int)>("syncfs");
  return Hooked("syncfs", [&] { return next(fd); });
}

int fchmod(int fd, mode_t mode) {
  static const auto next = Next<int (*)(int, mode_t)>("fchmod");
  return Hooked("fchmod", [&] { return next(fd, mode); });
}

int fchown(int fd, uid_t owner, gid_t group) {
  static const auto next = Next<int (*)(int, uid_t, gid_t)>("fchown");
  return Hooked("fchown", [&] { return next(fd, owner, group); });
}

int fsetxattr(int fd, const char* name, const void* value, std::size_t size,
              int flags) {
  static const auto next =
      Next<int (*)(int, const char*, const void*, std::size_t, int)>(
          "fsetxattr");
  return Hooked("fsetxattr",
                [&] { return next(fd, name, value, size, flags); });
}

ssize_t pwrite64(int fd, const void* bytes, std::size_t size, off64_t offset) {
  static const auto next =
      Next<ssize_t (*)(int, const void*, std::size_t, off64_t)>("pwrite64");
  WaitIfSlow(fd);
  return Hooked("pwrite", [&] { return next(fd, bytes, size, offset); });
}

int ftruncate64(int fd, off64_t length) {
  static const auto next = Next<int (*)(int, off64_t)>("ftruncate64");
  return Hooked("ftruncate", [&] { return next(fd, length); });
}

// Only FICLONERANGE is counted and can be made to fail; every other request
// goes through as it came.
int ioctl(int fd, unsigned long request, ...) {
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  static const auto next = Next<int (*)(int, unsigned long, ...)>("ioctl");
  if (request != FICLONERANGE) return next(fd, request, argument);
  return Hooked("clone", [&] { return next(fd, request, argument); });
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
  // LENX_FAULT_COPY_FILE_RANGE_ENDS: the first call copies nothing and says
  // that the source has ended, as some file systems answer a copy they
  // cannot make.
  if (call == 1 && std::getenv("LENX_FAULT_COPY_FILE_RANGE_ENDS") != nullptr) {
    return 0;
  }
  if (const char* most = std::getenv("LENX_FAULT_COPY_FILE_RANGE_MOST")) {
    const std::size_t limit = std::strtoul(most, nullptr, 10);
    if (limit < length) length = limit;
  }
  const ssize_t result = next(in, in_offset, out, out_offset, length, flags);
  const char* signal = std::getenv("LENX_FAULT_COPY_FILE_RANGE_SIGNAL");
  if (signal != nullptr && call == 1) (void)raise(std::atoi(signal));
  return result;
}

}  // extern "C"
