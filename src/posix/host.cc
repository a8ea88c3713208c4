// The POSIX host: every system call lenx makes lives in this file.
#include "host.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <poll.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host_defaults/reason.h"

namespace lenx {
namespace {

volatile sig_atomic_t interrupting_signal = 0;

// Report() with the system's text for error.
bool ReportError(std::string* reason, int error) {
  if (reason != nullptr) *reason = std::strerror(error);
  return false;
}

// The same for the error of the system call that has just failed.
bool SystemFailed(std::string* reason) { return ReportError(reason, errno); }

// A lease that lenx holds is being broken by a program that opens the file
// for writing. Only the kernel breaks a lease; a SIGIO that a program sends
// says nothing.
volatile sig_atomic_t lease_broken = 0;

void NoteLeaseBreak(int, siginfo_t* information, void*) {
  if (information->si_code == SI_KERNEL) lease_broken = 1;
}

// The signals that ask lenx to stop, and which of them came.
constexpr int kStoppingSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile sig_atomic_t stopping_signal_came[3] = {0, 0, 0};

void NoteInterruption(int signal_number) {
  for (int i = 0; i < 3; ++i) {
    if (kStoppingSignals[i] == signal_number) stopping_signal_came[i] = 1;
  }
  interrupting_signal = signal_number;
}

// A signal ignored on entry (nohup, a background job) stays ignored. lenx
// learns that only as it sets its own handler, in the same call, so the
// signal is ignored again at once, and should it have come in between, its
// note is taken back; the other signals wait meanwhile.
void IgnoreAgain(int index, const struct sigaction& ignoring) {
  sigset_t stopping;
  sigset_t before;
  (void)sigemptyset(&stopping);
  for (const int signal_number : kStoppingSignals) {
    (void)sigaddset(&stopping, signal_number);
  }
  (void)sigprocmask(SIG_BLOCK, &stopping, &before);
  (void)sigaction(kStoppingSignals[index], &ignoring, nullptr);
  stopping_signal_came[index] = 0;
  if (interrupting_signal == kStoppingSignals[index]) {
    interrupting_signal = 0;
    for (int i = 0; i < 3; ++i) {
      if (stopping_signal_came[i] != 0) {
        interrupting_signal = kStoppingSignals[i];
      }
    }
  }
  (void)sigprocmask(SIG_SETMASK, &before, nullptr);
}

void OpenNull(int descriptor) {
  const int null =
      open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  // open() takes the lowest free number, which is this one when the lower
  // ones were seen to first; dup2 makes sure of it either way.
  if (null >= 0 && null != descriptor) {
    (void)dup2(null, descriptor);
    (void)close(null);
  }
}

FileFacts FactsFrom(const struct stat& status) {
  FileFacts facts;
  facts.volume = static_cast<std::uint64_t>(status.st_dev);
  facts.index = static_cast<std::uint64_t>(status.st_ino);
  facts.length = static_cast<std::int64_t>(status.st_size);
  facts.regular = S_ISREG(status.st_mode);
  facts.permissions_or_attributes =
      static_cast<std::uint32_t>(status.st_mode & 07777);
  facts.owner = static_cast<std::uint32_t>(status.st_uid);
  facts.group = static_cast<std::uint32_t>(status.st_gid);
  facts.link_count = static_cast<std::uint32_t>(status.st_nlink);
  facts.allocated = static_cast<std::int64_t>(status.st_blocks) * 512;
  return facts;
}

// statx's answer in stat's terms, so that both are read one way.
FileFacts FactsFrom(const struct statx& status) {
  struct stat as_stat = {};
  as_stat.st_dev = makedev(status.stx_dev_major, status.stx_dev_minor);
  as_stat.st_ino = static_cast<ino_t>(status.stx_ino);
  as_stat.st_size = static_cast<off_t>(status.stx_size);
  as_stat.st_mode = static_cast<mode_t>(status.stx_mode);
  as_stat.st_uid = static_cast<uid_t>(status.stx_uid);
  as_stat.st_gid = static_cast<gid_t>(status.stx_gid);
  as_stat.st_nlink = static_cast<nlink_t>(status.stx_nlink);
  as_stat.st_blocks = static_cast<blkcnt_t>(status.stx_blocks);
  return FactsFrom(as_stat);
}

int Descriptor(Handle handle) { return static_cast<int>(handle); }

// The names of a path, in order; empty ones (from "//" or a trailing '/')
// say nothing.
std::vector<std::string> PartsOf(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Where the link name in directory leads ("" for an O_PATH descriptor of
// the link itself).
bool ReadLink(int directory, const char* name, std::string* target,
              std::string* reason) {
  char bytes[PATH_MAX];
  const ssize_t length = readlinkat(directory, name, bytes, sizeof bytes);
  if (length < 0) return SystemFailed(reason);
  if (static_cast<std::size_t>(length) == sizeof bytes) {
    return ReportError(reason, ENAMETOOLONG);
  }
  target->assign(bytes, static_cast<std::size_t>(length));
  return true;
}

// The directory a walk starts from: readable, so that it can hold a lock
// and be synced should the file be in it, or else only reachable.
int OpenStart(bool from_root, bool* readable, std::string* reason) {
  const char* start = from_root ? "/" : ".";
  int fd = open(start, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  *readable = fd >= 0;
  if (fd < 0) fd = open(start, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) (void)SystemFailed(reason);
  return fd;
}

// Whether the kernel, walking path itself, arrives where lenx's own walk
// did. Its walk applies what lenx's does not: the system's protection
// against links planted in shared directories (fs.protected_symlinks).
bool KernelAgrees(const std::string& path, const Place& place,
                  std::string* reason) {
  struct stat reached;
  struct stat found;
  const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) {
    // Nothing there, for the kernel as for lenx: a missing file, reported
    // later as such.
    if (errno == ENOENT &&
        fstatat(Descriptor(place.directory), place.name.c_str(), &found,
                AT_SYMLINK_NOFOLLOW) != 0 &&
        errno == ENOENT) {
      return true;
    }
    return SystemFailed(reason);
  }
  const bool same = fstat(fd, &reached) == 0 &&
                    fstatat(Descriptor(place.directory), place.name.c_str(),
                            &found, AT_SYMLINK_NOFOLLOW) == 0 &&
                    reached.st_dev == found.st_dev &&
                    reached.st_ino == found.st_ino;
  (void)close(fd);
  return same || Report(reason, kLinksChanged);
}

// A descriptor of the directory that can hold a lock and be synced, when
// this user may read it; otherwise the O_PATH one, which can still reach
// every name in it.
int UsableDirectory(int path_only) {
  const int readable =
      openat(path_only, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable < 0) return path_only;
  (void)close(path_only);
  return readable;
}

LockState TryToLock(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return LockState::kHeld;
  if (errno == EWOULDBLOCK || errno == EINTR) return LockState::kBusy;
  return LockState::kUnavailable;
}

// Opens name without following a link or waiting on a FIFO, and keeps it
// only when it is a regular file.
int OpenRegularFile(const Place& place, const std::string& name,
                    FileFacts* facts, std::string* reason,
                    bool* append_only_told = nullptr,
                    bool ask_for_writers = false) {
  const int directory = Descriptor(place.directory);
  int fd = openat(directory, name.c_str(),
                  O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    struct stat status;
    // A socket cannot be opened at all, and a link is not followed: neither
    // is a file to rewrite.
    if ((error == ENXIO || error == ELOOP) &&
        fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      (void)Report(reason, kNotARegularFile);
    } else {
      (void)ReportError(reason, error);
    }
    return -1;
  }
  // A read lease is granted only while no process has the file open for
  // writing; held for the moment of the measure, it makes the length one
  // that no writer was changing, and is let go at once, so that nobody is
  // kept waiting by it. EACCES (someone else's file, without CAP_LEASE),
  // EINVAL (a file system without leases) and ENOLCK say nothing either way.
  const bool leased =
      ask_for_writers && fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
  const bool writers = ask_for_writers && !leased && errno == EAGAIN;
  // O_NONBLOCK stays: it kept a FIFO from holding the open, and reads and
  // writes of a regular file never wait on it.
  struct statx status;
  const bool measured =
      statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &status) == 0;
  const int error = errno;
  if (leased) (void)fcntl(fd, F_SETLEASE, F_UNLCK);
  if (!measured) {
    (void)ReportError(reason, error);
    (void)close(fd);  // never handed out
    return -1;
  }
  if (!S_ISREG(status.stx_mode)) {
    if (S_ISDIR(status.stx_mode)) {
      (void)ReportError(reason, EISDIR);
    } else {
      (void)Report(reason, kNotARegularFile);
    }
    (void)close(fd);  // never handed out
    return -1;
  }
  *facts = FactsFrom(status);
  // Most file systems tell the append-only attribute with the rest.
  const bool told = (status.stx_attributes_mask & STATX_ATTR_APPEND) != 0;
  facts->append_only = told && (status.stx_attributes & STATX_ATTR_APPEND) != 0;
  if (append_only_told != nullptr) *append_only_told = told;
  facts->open_for_writing = writers;
  return fd;
}

constexpr const char* kCapabilities = "security.capability";

// Whether the file has extended attributes, and capabilities among them,
// from the one list of their names: most files have none, and then have no
// capabilities to keep and no attributes to copy either.
void NoteExtendedAttributes(int fd, FileFacts* facts) {
  char names[1024];
  const ssize_t listed = flistxattr(fd, names, sizeof names);
  if (listed < 0) {
    // Too many to list here (ERANGE), or none on this file system: the
    // copy finds out which.
    facts->has_capabilities = fgetxattr(fd, kCapabilities, nullptr, 0) >= 0;
    return;
  }
  facts->no_extended_attributes = listed == 0;
  const std::string_view list(names, static_cast<std::size_t>(listed));
  for (std::size_t start = 0; start < list.size();) {
    std::size_t end = list.find('\0', start);
    if (end == std::string_view::npos) end = list.size();
    if (list.substr(start, end - start) == kCapabilities) {
      facts->has_capabilities = true;
    }
    start = end + 1;
  }
}

// The labels a security module gives each file by its own rules: copying
// them would be lenx overruling the policy. Capabilities are copied on
// their own, after the last write.
bool LeftToThePolicy(std::string_view attribute) {
  return attribute.substr(0, 9) == "security.";
}

}  // namespace

// ---------------------------------------------------------------- process

void PrepareProcess(int) {
  // One call asks after all three: a closed one answers POLLNVAL.
  struct pollfd standard[3] = {
      {STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
  const bool asked = poll(standard, 3, 0) >= 0;
  for (const struct pollfd& descriptor : standard) {
    const bool closed =
        asked ? (descriptor.revents & POLLNVAL) != 0
              : fcntl(descriptor.fd, F_GETFD) == -1 && errno == EBADF;
    if (closed) OpenNull(descriptor.fd);
  }
  (void)signal(SIGPIPE, SIG_IGN);
  // A file size limit (ulimit -f) would end lenx half-way through the new
  // file; ignored, it is a write that fails with EFBIG, and undone.
  (void)signal(SIGXFSZ, SIG_IGN);
  // A lease is broken with SIGIO, whose default would end lenx; noted, it
  // says that a program waits to write the file. Restarted: the calls it
  // cuts short are lenx's to go on with.
  struct sigaction breaking = {};
  breaking.sa_sigaction = NoteLeaseBreak;
  breaking.sa_flags = SA_SIGINFO | SA_RESTART;
  (void)sigemptyset(&breaking.sa_mask);
  (void)sigaction(SIGIO, &breaking, nullptr);

  struct sigaction noting = {};
  noting.sa_handler = NoteInterruption;
  // Not restarted: a call that waits (a write to a pipe nobody reads, the
  // console held by Ctrl+S) must give way to the interruption. Only these
  // signals are caught this way (SIGIO's note restarts what it cuts short),
  // so EINTR means that lenx is to stop, and the rewrite looks at the note
  // between its steps and blocks.
  noting.sa_flags = 0;
  (void)sigemptyset(&noting.sa_mask);
  for (int i = 0; i < 3; ++i) {
    struct sigaction previous;
    if (sigaction(kStoppingSignals[i], &noting, &previous) == 0 &&
        previous.sa_handler == SIG_IGN) {
      IgnoreAgain(i, previous);
    }
  }
}

int InterruptingSignal() { return interrupting_signal; }

void EndBySignal(int signal_number, int status) {
  (void)signal(signal_number, SIG_DFL);
  sigset_t just_this;
  (void)sigemptyset(&just_this);
  (void)sigaddset(&just_this, signal_number);
  (void)sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  (void)raise(signal_number);
  _exit(status);  // only if the signal did not end the process
}

void EndProcess(int status) { _exit(status); }

namespace {

// Whether a write to descriptor would go through without waiting.
bool TakesWritesNow(int descriptor) {
  pollfd output = {descriptor, POLLOUT, 0};
  return poll(&output, 1, 0) == 1 && (output.revents & POLLOUT) != 0;
}

void WriteAll(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    // Once lenx is to stop, nothing may keep it waiting: what cannot go out
    // at once is dropped.
    if (interrupting_signal != 0 && !TakesWritesNow(descriptor)) return;
    const ssize_t written = write(descriptor, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void WriteConsole(std::string_view bytes) { WriteAll(STDOUT_FILENO, bytes); }

bool ErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

std::int64_t MonotonicMilliseconds() {
  // The library's steady clock is the system's monotonic one.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void WriteError(std::string_view bytes) { WriteAll(STDERR_FILENO, bytes); }

void Pause(int milliseconds) { (void)poll(nullptr, 0, milliseconds); }

namespace {
// Read once, from what the kernel handed the program at its start, which
// costs no call (asked of the system only where it is missing): a
// process's effective user and group never change while lenx runs.
template <typename Id>
Id GivenAtStart(unsigned long type, Id (*ask)()) {
  errno = 0;
  const unsigned long given = getauxval(type);
  return errno == 0 ? static_cast<Id>(given) : ask();
}

uid_t EffectiveUid() {
  static const uid_t user = GivenAtStart<uid_t>(AT_EUID, geteuid);
  return user;
}

gid_t EffectiveGid() {
  static const gid_t group = GivenAtStart<gid_t>(AT_EGID, getegid);
  return group;
}
}  // namespace

bool Privileged() { return EffectiveUid() == 0; }

std::uint32_t EffectiveUser() {
  return static_cast<std::uint32_t>(EffectiveUid());
}

namespace {

// Whether capability is in this process's effective set; false when the
// system will not say.
bool HasCapability(int capability) {
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  const __u32 effective = data[CAP_TO_INDEX(capability)].effective;
  return (effective & CAP_TO_MASK(capability)) != 0;
}

}  // namespace

bool MaySetCapabilities() { return HasCapability(CAP_SETFCAP); }

bool MayGiveGroup(std::uint32_t group) {
  if (static_cast<gid_t>(group) == EffectiveGid()) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = getgroups(count, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<std::size_t>(i)] == static_cast<gid_t>(group)) {
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------- names

std::size_t FileNameStart(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

namespace {

// A walk through a path the way the kernel walks it, one name at a time.
// The directory it has got to is held by a descriptor, so that nothing
// renamed into its place afterwards can lead the walk elsewhere.
struct Walk {
  // The same limit as the kernel's own, so that lenx gives up where opening
  // the name would have.
  static constexpr int kMostLinks = 40;

  Walk() = default;
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;
  ~Walk() {
    if (directory >= 0) (void)close(directory);
  }

  std::string typed;               // the path as it was given
  std::vector<std::string> parts;  // the names to walk through
  std::size_t next = 0;            // the first of them not yet walked
  int directory = -1;              // where the walk has got to
  bool readable = false;           // whether directory was opened to read
  // The whole path as lenx reached it: as typed, but for a link in the last
  // part, which is replaced by where it leads.
  std::string reached;
  std::string name = ".";  // a path of slashes alone names the root
  int links = 0;
  std::vector<std::uint32_t>* link_owners = nullptr;
  std::string* reason = nullptr;
};

// How a step of the walk went.
enum class Stride { kOn, kArrived, kStuck };

// The walk ends for the system call that has just failed.
Stride Stuck(Walk* walk, int fd = -1) {
  (void)SystemFailed(walk->reason);
  if (fd >= 0) (void)close(fd);
  return Stride::kStuck;
}

// Goes (back) to where a walk starts: the root for an absolute path or link,
// the current directory for any other.
bool StartAt(Walk* walk, bool from_root) {
  if (walk->directory >= 0) (void)close(walk->directory);
  walk->directory = OpenStart(from_root, &walk->readable, walk->reason);
  return walk->directory >= 0;
}

// What is left to walk once a link is followed: its target's names, then
// those that came after the link.
void WalkOnThrough(Walk* walk, const std::string& target) {
  std::vector<std::string> rest = PartsOf(target);
  if (rest.empty()) rest.push_back(".");  // a link to "/"
  rest.insert(rest.end(), walk->parts.begin() + static_cast<long>(walk->next),
              walk->parts.end());
  walk->parts = std::move(rest);
  walk->next = 0;
}

// Follows a link as the kernel would: 40 links at most, an empty target
// names nothing, a relative target counts from the link's directory and an
// absolute one from the root. The owner of every link followed is noted,
// for the caller's rule on whose links it may follow.
bool FollowLink(Walk* walk, const std::string& part, bool last, int fd,
                const struct stat& link) {
  std::string target;
  const bool read =
      last ? ReadLink(walk->directory, part.c_str(), &target, walk->reason)
           : ReadLink(fd, "", &target, walk->reason);
  if (fd >= 0) (void)close(fd);
  if (!read) return false;
  if (++walk->links > Walk::kMostLinks || target.empty()) {
    return ReportError(walk->reason, target.empty() ? ENOENT : ELOOP);
  }
  walk->link_owners->push_back(static_cast<std::uint32_t>(link.st_uid));
  if (last) {
    walk->reached =
        target[0] == '/'
            ? target
            : walk->reached.substr(0, FileNameStart(walk->reached)) + target;
  }
  if (target[0] == '/' && !StartAt(walk, true)) return false;
  WalkOnThrough(walk, target);
  return true;
}

// The last part, which is no link, is the entry the walk was for. A
// directory named as the file stays an entry of its parent, so that the
// check reports a directory; but "file/" names a directory that is not
// there.
bool Arrive(Walk* walk, const std::string& part, const struct stat& entry) {
  if (!S_ISDIR(entry.st_mode) && walk->typed.back() == '/') {
    return ReportError(walk->reason, ENOTDIR);
  }
  walk->name = part;
  return true;
}

// A part on the way, which is no link, must be a directory to go into.
bool GoInto(Walk* walk, int fd, const struct stat& entry) {
  if (!S_ISDIR(entry.st_mode)) {
    (void)close(fd);
    return ReportError(walk->reason, ENOTDIR);
  }
  (void)close(walk->directory);
  walk->directory = fd;
  walk->readable = false;
  return true;
}

// Walks through the next part. A directory on the way is held; the last
// part is only looked at, and need not exist.
Stride Step(Walk* walk) {
  const std::string part = walk->parts[walk->next++];
  const bool last = walk->next == walk->parts.size();
  struct stat entry;
  int fd = -1;
  if (last) {
    if (fstatat(walk->directory, part.c_str(), &entry, AT_SYMLINK_NOFOLLOW) !=
        0) {
      if (errno != ENOENT) return Stuck(walk);
      walk->name = part;  // a missing file is the check's to say
      return Stride::kArrived;
    }
  } else {
    fd = openat(walk->directory, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &entry) != 0) return Stuck(walk, fd);
  }
  if (S_ISLNK(entry.st_mode)) {
    return FollowLink(walk, part, last, fd, entry) ? Stride::kOn
                                                   : Stride::kStuck;
  }
  if (last) {
    return Arrive(walk, part, entry) ? Stride::kArrived : Stride::kStuck;
  }
  return GoInto(walk, fd, entry) ? Stride::kOn : Stride::kStuck;
}

// Where no link is on the way to the file's directory, the kernel's own walk
// to it is the one lenx would make, and it takes one call instead of two a
// name. Anything else (a link, a directory this user may not read, a kernel
// without openat2) is left to the walk name by name, which says why.
bool OpenDirectoryWithoutLinks(Walk* walk) {
  if (walk->parts.size() < 2) return false;  // the start is the directory
  std::string directory = walk->typed[0] == '/' ? "/" : "";
  for (std::size_t i = 0; i + 1 < walk->parts.size(); ++i) {
    directory += walk->parts[i];
    directory += '/';
  }
  struct open_how how = {};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd =
      syscall(SYS_openat2, AT_FDCWD, directory.c_str(), &how, sizeof how);
  if (fd < 0) return false;
  walk->directory = static_cast<int>(fd);
  walk->readable = true;
  walk->next = walk->parts.size() - 1;
  return true;
}

// Makes the walk's end the place, once the kernel, walking the path itself,
// arrives at the same entry wherever links were followed.
bool Settle(Walk* walk, Place* place) {
  place->directory =
      walk->readable ? walk->directory : UsableDirectory(walk->directory);
  walk->directory = -1;  // the place's now
  place->name = walk->name;
  place->path = walk->reached;
  place->directory_path = walk->reached.substr(0, FileNameStart(walk->reached));
  if (walk->links > 0 && !KernelAgrees(walk->typed, *place, walk->reason)) {
    (void)close(Descriptor(place->directory));
    place->directory = kNoHandle;
    return false;
  }
  return true;
}

}  // namespace

// The path is walked name by name as the kernel walks it (Step), each link
// followed by the kernel's rules (FollowLink); then, where a link was
// followed, the kernel's own walk must end at the same entry (Settle). The
// owners of the links go back to the caller, which refuses, as root, a link
// of another user's.
bool ReachPlace(const std::string& path, Place* place,
                std::vector<std::uint32_t>* owner_of_each_link,
                std::string* reason) {
  if (path.empty()) return ReportError(reason, ENOENT);
  Walk walk;
  walk.typed = path;
  walk.reached = path;
  walk.link_owners = owner_of_each_link;
  walk.reason = reason;
  walk.parts = PartsOf(path);
  if (!OpenDirectoryWithoutLinks(&walk) && !StartAt(&walk, path[0] == '/')) {
    return false;
  }
  Stride stride = Stride::kOn;
  while (stride == Stride::kOn && walk.next < walk.parts.size()) {
    stride = Step(&walk);
  }
  return stride != Stride::kStuck && Settle(&walk, place);
}

NameState LookUp(const Place& place, const std::string& name, FileFacts* facts,
                 std::string* reason) {
  struct stat status;
  if (fstatat(Descriptor(place.directory), name.c_str(), &status,
              AT_SYMLINK_NOFOLLOW) == 0) {
    *facts = FactsFrom(status);
    return NameState::kTaken;
  }
  if (errno == ENOENT) return NameState::kFree;
  (void)SystemFailed(reason);
  return NameState::kUnknown;
}

Outcome LinkName(const Place& place, const std::string& existing,
                 const std::string& new_name, std::string* reason) {
  const int directory = Descriptor(place.directory);
  if (linkat(directory, existing.c_str(), directory, new_name.c_str(), 0) ==
      0) {
    return Outcome::kDone;
  }
  const int error = errno;
  (void)ReportError(reason, error);
  // A file system without hard links (FAT, exFAT, some network ones)
  // refuses this way, or, run by a program of its own (FUSE) that has no
  // such call, with ENOSYS; lenx may write the file, so the system's own
  // protection of links to other users' files is not what refused.
  return error == EPERM || error == EOPNOTSUPP || error == ENOSYS
             ? Outcome::kUnsupported
             : Outcome::kFailed;
}

Outcome ExchangeNames(const Place& place, const std::string& first,
                      const std::string& second, std::string* reason) {
  const int directory = Descriptor(place.directory);
  if (renameat2(directory, first.c_str(), directory, second.c_str(),
                RENAME_EXCHANGE) == 0) {
    return Outcome::kDone;
  }
  const int error = errno;
  (void)ReportError(reason, error);
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP
             ? Outcome::kUnsupported
             : Outcome::kFailed;
}

bool RenameReplacing(const Place& place, const std::string& from,
                     const std::string& to, std::string* reason) {
  const int directory = Descriptor(place.directory);
  return renameat(directory, from.c_str(), directory, to.c_str()) == 0 ||
         SystemFailed(reason);
}

namespace {

// Whether the sticky bit of the place's directory keeps this process from
// renaming or removing name there, as the system decides it at the rename:
// only the entry's owner, the directory's owner or a process with
// CAP_FOWNER may. A name that holds nothing has nothing to keep.
bool StickyKeepsFrom(const Place& place, const std::string& name) {
  const int directory = Descriptor(place.directory);
  struct stat held;
  if (fstat(directory, &held) != 0 || (held.st_mode & S_ISVTX) == 0) {
    return false;
  }
  const uid_t user = EffectiveUid();
  struct stat entry;
  if (held.st_uid == user ||
      fstatat(directory, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  return entry.st_uid != user && !HasCapability(CAP_FOWNER);
}

}  // namespace

bool MayReplace(const Place& place, const std::string& name,
                std::string* reason) {
  // What else refuses a replacement here (an immutable file, a security
  // module) is known for certain only by trying, which the switch does,
  // taking back every step when it is refused.
  return !StickyKeepsFrom(place, name) || ReportError(reason, EPERM);
}

bool DeleteName(const Place& place, const std::string& name,
                std::string* reason) {
  return unlinkat(Descriptor(place.directory), name.c_str(), 0) == 0 ||
         SystemFailed(reason);
}

bool SyncDirectory(const Place& place, std::string* reason) {
  const int directory = Descriptor(place.directory);
  if (fsync(directory) == 0) return true;
  if (errno != EBADF) return SystemFailed(reason);
  // A directory this user may not read cannot be opened to be synced; the
  // whole file system can, through the file now under the name.
  const int file =
      openat(directory, place.name.c_str(),
             O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (file < 0) return SystemFailed(reason);
  const bool synced = syncfs(file) == 0 || SystemFailed(reason);
  (void)close(file);
  return synced;
}

// ---------------------------------------------------------------- locks

LockState TryLockDirectory(const Place& place) {
  return TryToLock(Descriptor(place.directory));
}

void UnlockDirectory(const Place& place) {
  // Should this fail, the lock goes when lenx ends.
  (void)flock(Descriptor(place.directory), LOCK_UN);
}

LockState TryLockFile(Handle file) { return TryToLock(Descriptor(file)); }

Handle OpenToLock(const Place& place, const std::string& name,
                  FileFacts* facts) {
  const int fd = OpenRegularFile(place, name, facts, nullptr);
  return fd < 0 ? kNoHandle : fd;
}

// ---------------------------------------------------------------- files

Handle OpenExisting(const Place& place, FileFacts* facts, std::string* reason) {
  bool append_only_told = false;
  const int fd = OpenRegularFile(place, place.name, facts, reason,
                                 &append_only_told, true);
  if (fd < 0) return kNoHandle;
  NoteExtendedAttributes(fd, facts);
  // A file system without these attributes has no append-only files.
  int attributes = 0;
  if (!append_only_told) {
    facts->append_only = ioctl(fd, FS_IOC_GETFLAGS, &attributes) == 0 &&
                         (attributes & FS_APPEND_FL) != 0;
  }
  return fd;
}

bool MayWrite(const Place& place, std::string* reason) {
  return faccessat(Descriptor(place.directory), place.name.c_str(), W_OK,
                   AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0 ||
         SystemFailed(reason);
}

bool MayChangeNames(const Place& place, std::string* reason) {
  if (faccessat(Descriptor(place.directory), ".", W_OK | X_OK, AT_EACCESS) !=
      0) {
    return SystemFailed(reason);
  }
  // The switch takes the file's name from it, and an undo gives it back:
  // both are renames of the file.
  return !StickyKeepsFrom(place, place.name) || ReportError(reason, EPERM);
}

Writers HoldOffWriters(Handle file) {
  // Granted only while no process has the file open for writing; one that
  // opens it for writing afterwards waits until it is let go, and the
  // kernel tells lenx at once. EACCES, EINVAL and ENOLCK say nothing either
  // way, as for OpenExisting. A break of the lease OpenExisting held for a
  // moment was told long before this.
  lease_broken = 0;
  if (fcntl(Descriptor(file), F_SETLEASE, F_RDLCK) == 0) return Writers::kNone;
  return errno == EAGAIN ? Writers::kSome : Writers::kUnknown;
}

bool WriterWaiting(Handle) { return lease_broken != 0; }

bool Measure(Handle file, FileFacts* facts, std::string* reason) {
  struct stat status;
  if (fstat(Descriptor(file), &status) != 0) return SystemFailed(reason);
  const bool capabilities = facts->has_capabilities;
  const bool append_only = facts->append_only;
  const bool no_extended_attributes = facts->no_extended_attributes;
  const bool open_for_writing = facts->open_for_writing;
  *facts = FactsFrom(status);
  facts->open_for_writing = open_for_writing;
  facts->has_capabilities = capabilities;
  facts->append_only = append_only;
  facts->no_extended_attributes = no_extended_attributes;
  return true;
}

Outcome CreateUnnamed(const Place& place, Handle* file, std::string* reason) {
  const int fd = openat(Descriptor(place.directory), ".",
                        O_TMPFILE | O_RDWR | O_CLOEXEC, kNewFilePermissions);
  if (fd >= 0) {
    *file = fd;
    return Outcome::kDone;
  }
  const int error = errno;
  (void)ReportError(reason, error);
  // Kernels and file systems without O_TMPFILE say so in one of these ways.
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL
             ? Outcome::kUnsupported
             : Outcome::kFailed;
}

Handle CreateNamed(const Place& place, const std::string& name,
                   std::string* reason) {
  const int fd =
      openat(Descriptor(place.directory), name.c_str(),
             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
             kNewFilePermissions);
  if (fd < 0) {
    (void)SystemFailed(reason);
    return kNoHandle;
  }
  return fd;
}

bool GiveName(const Place& place, Handle file, const std::string& name,
              std::string* reason) {
  // Through /proc, which needs no privilege; AT_EMPTY_PATH does.
  const std::string self = "/proc/self/fd/" + std::to_string(file);
  if (linkat(AT_FDCWD, self.c_str(), Descriptor(place.directory), name.c_str(),
             AT_SYMLINK_FOLLOW) == 0) {
    return true;
  }
  if (errno == ENOENT &&
      linkat(Descriptor(file), "", Descriptor(place.directory), name.c_str(),
             AT_EMPTY_PATH) == 0) {
    return true;  // no /proc, but the privilege
  }
  return SystemFailed(reason);
}

bool SetOwner(Handle file, std::uint32_t owner, std::uint32_t group,
              std::string* reason) {
  return fchown(Descriptor(file), static_cast<uid_t>(owner),
                static_cast<gid_t>(group)) == 0 ||
         SystemFailed(reason);
}

bool SetPermissions(Handle file, std::uint32_t permissions,
                    std::string* reason) {
  return fchmod(Descriptor(file), static_cast<mode_t>(permissions)) == 0 ||
         SystemFailed(reason);
}

bool CopyAttributes(Handle from, Handle to, std::string* reason) {
  const ssize_t size = flistxattr(Descriptor(from), nullptr, 0);
  if (size < 0) {
    if (errno == ENOTSUP) return true;  // none can exist here
    return SystemFailed(reason);
  }
  if (size == 0) return true;
  std::string names(static_cast<std::size_t>(size), '\0');
  const ssize_t listed =
      flistxattr(Descriptor(from), names.data(), names.size());
  // ERANGE: one was added meanwhile; try no harder.
  if (listed < 0) return SystemFailed(reason);
  names.resize(static_cast<std::size_t>(listed));
  for (std::size_t start = 0; start < names.size();) {
    const std::string name(names.c_str() + start);
    start += name.size() + 1;
    if (LeftToThePolicy(name)) continue;
    const ssize_t length =
        fgetxattr(Descriptor(from), name.c_str(), nullptr, 0);
    if (length < 0) {
      if (errno == ENODATA) continue;  // removed meanwhile
      return SystemFailed(reason);
    }
    std::string value(static_cast<std::size_t>(length), '\0');
    const ssize_t got =
        fgetxattr(Descriptor(from), name.c_str(), value.data(), value.size());
    if (got < 0 || fsetxattr(Descriptor(to), name.c_str(), value.data(),
                             static_cast<std::size_t>(got), 0) != 0) {
      return SystemFailed(reason);
    }
  }
  return true;
}

bool CopyCapabilities(Handle from, Handle to, std::string* reason) {
  char value[64];
  const ssize_t length =
      fgetxattr(Descriptor(from), kCapabilities, value, sizeof value);
  if (length < 0) {
    if (errno == ENODATA || errno == ENOTSUP) return true;
    return SystemFailed(reason);
  }
  return fsetxattr(Descriptor(to), kCapabilities, value,
                   static_cast<std::size_t>(length), 0) == 0 ||
         SystemFailed(reason);
}

bool Sync(Handle file, std::string* reason) {
  return fsync(Descriptor(file)) == 0 || SystemFailed(reason);
}

bool Close(Handle file, std::string* reason) {
  return close(Descriptor(file)) == 0 || SystemFailed(reason);
}

// ---------------------------------------------------------------- data

bool ReadAt(Handle file, std::int64_t offset, char* buffer, std::size_t size,
            std::size_t* delivered, std::string* reason) {
  for (;;) {
    const ssize_t got =
        pread(Descriptor(file), buffer, size, static_cast<off_t>(offset));
    if (got >= 0) {
      *delivered = static_cast<std::size_t>(got);
      return true;
    }
    if (errno != EINTR || interrupting_signal != 0) break;
  }
  return SystemFailed(reason);
}

namespace {

// The disk or the user's quota is full.
bool IsNoRoom(int error) { return error == ENOSPC || error == EDQUOT; }

Written WriteFailed(std::string* reason) {
  const int error = errno;
  (void)ReportError(reason, error);
  return IsNoRoom(error) ? Written::kNoRoom : Written::kFailed;
}

}  // namespace

Written WriteAt(Handle file, std::int64_t offset, const char* bytes,
                std::size_t size, std::string* reason) {
  while (size > 0) {
    const ssize_t written =
        pwrite(Descriptor(file), bytes, size, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR && interrupting_signal == 0) continue;
      return WriteFailed(reason);
    }
    // No room, said without an error.
    if (written == 0) {
      (void)ReportError(reason, ENOSPC);
      return Written::kNoRoom;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
    offset += written;
  }
  return Written::kDone;
}

Written SetLength(Handle file, std::int64_t length, std::string* reason) {
  if (ftruncate(Descriptor(file), static_cast<off_t>(length)) == 0) {
    return Written::kDone;
  }
  return WriteFailed(reason);
}

bool FreeSpace(const Place& place, std::int64_t* bytes, std::string* reason) {
  struct statvfs system;
  if (fstatvfs(Descriptor(place.directory), &system) != 0) {
    return SystemFailed(reason);
  }
  *bytes = static_cast<std::int64_t>(system.f_bavail) *
           static_cast<std::int64_t>(system.f_frsize);
  return true;
}

namespace {

bool Seek(Handle file, std::int64_t offset, int whence, std::int64_t* position,
          std::string* reason) {
  const off_t found =
      lseek(Descriptor(file), static_cast<off_t>(offset), whence);
  if (found >= 0) {
    *position = static_cast<std::int64_t>(found);
    return true;
  }
  if (errno == ENXIO) {  // nothing of the kind before the end
    *position = -1;
    return true;
  }
  return SystemFailed(reason);
}

}  // namespace

bool FindData(Handle file, std::int64_t offset, std::int64_t* data,
              std::string* reason) {
  return Seek(file, offset, SEEK_DATA, data, reason);
}

bool FindHole(Handle file, std::int64_t offset, std::int64_t* hole,
              std::string* reason) {
  if (!Seek(file, offset, SEEK_HOLE, hole, reason)) return false;
  if (*hole < 0) *hole = kLargestLength;  // offset was at or past the end
  return true;
}

bool StorageOf(Handle directory, StorageFacts* facts, std::string* reason) {
  struct statfs system;
  if (fstatfs(Descriptor(directory), &system) != 0) {
    return SystemFailed(reason);
  }
  // The magic numbers of <linux/magic.h>, some of which older headers lack.
  switch (static_cast<unsigned long>(system.f_type)) {
    case 0x01021994:  // tmpfs
    case 0x858458f6:  // ramfs
      facts->kind = Storage::kMemory;
      break;
    case 0x58465342:  // XFS
    case 0x9123683e:  // btrfs
    case 0xca451a4e:  // bcachefs
      facts->kind = Storage::kSharedExtents;
      break;
    case 0x6969:      // NFS
    case 0xfe534d42:  // SMB2
    case 0xff534d42:  // CIFS
      facts->kind = Storage::kNetwork;
      break;
    default:
      facts->kind = Storage::kOther;
      break;
  }
  // The kernel zeroes what a file system of its own leaves unwritten; one
  // run by a program (FUSE) may show the disk's stale bytes there instead,
  // as FAT through FUSE does.
  facts->gaps_read_as_zeros =
      static_cast<unsigned long>(system.f_type) != 0x65735546;  // FUSE
  facts->block_size =
      system.f_bsize > 0 ? static_cast<std::int64_t>(system.f_bsize) : 4096;
  facts->longest_name = system.f_namelen > 0
                            ? static_cast<std::size_t>(system.f_namelen)
                            : 0;
  return true;
}

namespace {

// The errors with which copy_file_range and FICLONERANGE say that they
// cannot copy or share between these files or offsets at all, as opposed to
// a copy that went wrong. Anything else (EIO, ENOSPC, EDQUOT, EFBIG, ENOMEM,
// ETXTBSY, EBADF...) would go wrong for reads and writes too, or means lenx
// itself is at fault.
bool IsRefusal(int error) {
  switch (error) {
    case ENOSYS:      // a kernel before 4.5, or a sandbox that hides the call
    case EPERM:       // a sandbox's filter that forbids it
    case EXDEV:       // two file systems that cannot copy between each other
    case EINVAL:      // a file system, file or offset it cannot work with
    case EOPNOTSUPP:  // the same as ENOTSUP on Linux
      return true;
    default:
      return false;
  }
}

}  // namespace

KernelCopy CopyInKernel(Handle source, std::int64_t source_offset,
                        Handle destination, std::int64_t destination_offset,
                        std::int64_t count, std::int64_t* copied,
                        std::string* reason) {
  *copied = 0;
  loff_t from = static_cast<loff_t>(source_offset);
  loff_t to = static_cast<loff_t>(destination_offset);
  ssize_t result;
  do {
    result = copy_file_range(Descriptor(source), &from, Descriptor(destination),
                             &to, static_cast<std::size_t>(count), 0);
  } while (result < 0 && errno == EINTR && interrupting_signal == 0);
  if (result < 0) {
    const int error = errno;
    (void)ReportError(reason, error);
    if (IsRefusal(error)) return KernelCopy::kRefused;
    return IsNoRoom(error) ? KernelCopy::kNoRoom : KernelCopy::kFailed;
  }
  if (result == 0) return KernelCopy::kEnded;
  *copied = static_cast<std::int64_t>(result);
  return KernelCopy::kCopied;
}

Sharing CloneRange(Handle file, std::int64_t source_offset,
                   std::int64_t destination_offset, std::int64_t count,
                   std::string* reason) {
  // Within one file: the descriptor is the source as well as the
  // destination, which is why it must be open for reading too (EBADF).
  file_clone_range range = {};
  range.src_fd = static_cast<__s64>(Descriptor(file));
  range.src_offset = static_cast<__u64>(source_offset);
  range.src_length = static_cast<__u64>(count);
  range.dest_offset = static_cast<__u64>(destination_offset);
  int result;
  do {
    result = ioctl(Descriptor(file), FICLONERANGE, &range);
  } while (result != 0 && errno == EINTR && interrupting_signal == 0);
  if (result == 0) return Sharing::kShared;
  const int error = errno;
  (void)ReportError(reason, error);
  // ENOTTY: a kernel that knows no such request.
  if (IsRefusal(error) || error == ENOTTY) return Sharing::kRefused;
  return IsNoRoom(error) ? Sharing::kNoRoom : Sharing::kFailed;
}

}  // namespace lenx
