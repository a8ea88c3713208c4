// The POSIX host: every system call lenx makes lives in this file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "host.h"

namespace lenx {
namespace {

// A run that finds the lock taken waits this long for it, in steps, before
// it gives up; long enough for a small rewrite to finish, short enough that
// a script never seems to hang.
constexpr int kLockWaitSteps = 150;
constexpr int kLockStepMilliseconds = 20;  // 3 s in all

volatile sig_atomic_t interrupting_signal = 0;

// LastFailure() reads these: a phrase of lenx's own when it is set, else the
// system's text for the error code.
int failure_code = 0;
const char* failure_phrase = nullptr;

// Records errno as the reason for the failure being reported.
void NoteSystemFailure() {
  failure_code = errno;
  failure_phrase = nullptr;
}

void NoteFailure(const char* phrase) { failure_phrase = phrase; }

// One step of the wait for a lock; a signal ends it early, so that lenx
// stops at once when told to.
void WaitOneStep() { (void)poll(nullptr, 0, kLockStepMilliseconds); }

void NoteInterruption(int signal_number) {
  interrupting_signal = signal_number;
}

void OpenNullOnIfClosed(int descriptor) {
  if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) return;
  const int null = open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY
                                                                 : O_WRONLY);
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
  facts.permissions = static_cast<std::uint32_t>(status.st_mode & 07777);
  facts.owner = static_cast<std::uint32_t>(status.st_uid);
  facts.group = static_cast<std::uint32_t>(status.st_gid);
  return facts;
}

// Opens path with flags plus O_NONBLOCK, so that a FIFO cannot hold the open,
// and keeps it only when it is a regular file; then clears O_NONBLOCK again.
int OpenRegularFile(const char* path, int flags, FileFacts* facts) {
  const int fd = open(path, flags | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY |
                                O_CLOEXEC);
  if (fd < 0) {
    NoteSystemFailure();
    return -1;
  }
  struct stat status;
  if (fstat(fd, &status) != 0 ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    NoteSystemFailure();
    (void)close(fd);  // never handed out
    return -1;
  }
  if (!S_ISREG(status.st_mode)) {
    NoteFailure("not a regular file");
    (void)close(fd);  // never handed out
    return -1;
  }
  *facts = FactsFrom(status);
  return fd;
}

// Takes over fd as a stream, closing it when that fails.
std::FILE* StreamFor(int fd, const char* mode) {
  if (fd < 0) return nullptr;
  std::FILE* stream = fdopen(fd, mode);
  if (stream == nullptr) {
    NoteSystemFailure();
    (void)close(fd);  // never handed out
  }
  return stream;
}

}  // namespace

std::vector<std::string> CommandLine(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void PrepareProcess() {
  OpenNullOnIfClosed(STDIN_FILENO);
  OpenNullOnIfClosed(STDOUT_FILENO);
  OpenNullOnIfClosed(STDERR_FILENO);
  (void)signal(SIGPIPE, SIG_IGN);
  // A file size limit (ulimit -f) would end lenx half-way through the new
  // file; ignored, it is a write that fails with EFBIG, and undone.
  (void)signal(SIGXFSZ, SIG_IGN);

  struct sigaction noting = {};
  noting.sa_handler = NoteInterruption;
  // Not restarted: a call that waits (a write to a pipe nobody reads, the
  // console held by Ctrl+S) must give way to the interruption. Only these
  // signals are caught, so EINTR always means that lenx is to stop, and the
  // rewrite looks at the note between its steps and blocks.
  noting.sa_flags = 0;
  (void)sigemptyset(&noting.sa_mask);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction previous;
    // A signal ignored on entry (nohup, a background job) stays ignored.
    if (sigaction(signal_number, nullptr, &previous) == 0 &&
        previous.sa_handler == SIG_IGN) {
      continue;
    }
    (void)sigaction(signal_number, &noting, nullptr);
  }
}

int InterruptingSignal() { return interrupting_signal; }

void EndAsInterrupted(int signal_number) {
  (void)signal(signal_number, SIG_DFL);
  sigset_t just_this;
  (void)sigemptyset(&just_this);
  (void)sigaddset(&just_this, signal_number);
  (void)sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  (void)raise(signal_number);
  _exit(128 + signal_number);  // only if the signal did not end the process
}

std::string LastFailure() {
  return failure_phrase != nullptr ? failure_phrase
                                   : std::strerror(failure_code);
}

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

void WriteErrorLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  WriteAll(STDERR_FILENO, line);
}

namespace {

// Whether the kernel, following the links of path itself, arrives at the
// file that lenx found at target. Its walk applies what lenx's own does not:
// the system's protection against links planted in shared directories
// (fs.protected_symlinks), and the permissions of every directory on the way.
bool LinksLeadTo(const std::string& path, const std::string& target) {
  const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) {
    NoteSystemFailure();
    return false;
  }
  struct stat reached;
  struct stat found;
  const bool same =
      fstat(fd, &reached) == 0 && lstat(target.c_str(), &found) == 0 &&
      reached.st_dev == found.st_dev && reached.st_ino == found.st_ino;
  (void)close(fd);
  if (!same) NoteFailure("its links changed while lenx followed them");
  return same;
}

}  // namespace

std::optional<std::string> FollowLinks(const std::string& path) {
  // The same limit as the kernel's own, so that lenx gives up where opening
  // the name would have.
  constexpr int kMostLinks = 40;
  std::string current = path;
  for (int links = 0; links <= kMostLinks; ++links) {
    struct stat status;
    // A name that cannot be looked at is left for the open to report.
    if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      if (links == 0 || LinksLeadTo(path, current)) return current;
      return std::nullopt;
    }
    char target[PATH_MAX];
    const ssize_t length = readlink(current.c_str(), target, sizeof target);
    if (length < 0) {
      NoteSystemFailure();
      return std::nullopt;
    }
    if (static_cast<std::size_t>(length) == sizeof target) {
      errno = ENAMETOOLONG;
      NoteSystemFailure();
      return std::nullopt;
    }
    const std::string_view leads_to(target, static_cast<std::size_t>(length));
    if (!leads_to.empty() && leads_to[0] == '/') {
      current = std::string(leads_to);
    } else {
      current = current.substr(0, FileNameStart(current)) +
                std::string(leads_to);
    }
  }
  errno = ELOOP;
  NoteSystemFailure();
  return std::nullopt;
}

bool LockDirectoryOf(const std::string& path) {
  std::string directory = path.substr(0, FileNameStart(path));
  if (directory.empty()) directory = ".";
  const int fd =
      open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
  // A directory that cannot be opened cannot be locked; the file's own check
  // says what is wrong with it, if anything.
  if (fd < 0) return true;
  for (int step = 0;; ++step) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      return true;  // fd stays open, and the lock held, until lenx ends
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      (void)close(fd);  // no locks here: go on without one
      return true;
    }
    if (InterruptingSignal() != 0) {
      NoteFailure("interrupted");
      (void)close(fd);
      return false;
    }
    if (step == kLockWaitSteps) {
      NoteFailure("another lenx run is rewriting a file in its directory");
      (void)close(fd);
      return false;
    }
    WaitOneStep();
  }
}

namespace {

// kBackupBusy: the file's lock was free, its backup's was not.
enum class Lock { kHeld, kBusy, kBackupBusy, kNone };

// An exclusive flock on fd, without waiting.
Lock TryToLock(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return Lock::kHeld;
  return errno == EWOULDBLOCK || errno == EINTR ? Lock::kBusy : Lock::kNone;
}

// A descriptor of the regular file at path to hold a lock by, or -1. Read
// only and not blocking, so that neither a FIFO nor a link is ever opened.
int OpenToLock(const char* path, struct stat* status) {
  const int fd =
      open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fstat(fd, status) != 0 || !S_ISREG(status->st_mode)) {
    (void)close(fd);
    return -1;
  }
  return fd;
}

// Locks the file open at fd, when no run holds a lock on backup. kHeld
// keeps the file's lock until lenx ends, on a descriptor of its own: the
// check's stream is closed long before. The backup's is let go again; the
// rewrite takes it anew before it deletes the backup.
Lock LockFileAndBackup(int fd, const char* backup) {
  const Lock file_lock = TryToLock(fd);
  if (file_lock != Lock::kHeld) return file_lock;
  struct stat status;
  struct stat backup_status;
  const int old = OpenToLock(backup, &backup_status);
  // A backup that is the file itself is refused later, and would only ever
  // look locked: by this very run.
  const bool itself = old >= 0 && fstat(fd, &status) == 0 &&
                      backup_status.st_dev == status.st_dev &&
                      backup_status.st_ino == status.st_ino;
  const Lock backup_lock = old < 0 || itself ? Lock::kNone : TryToLock(old);
  if (old >= 0) (void)close(old);
  if (backup_lock == Lock::kBusy) {
    (void)flock(fd, LOCK_UN);
    return Lock::kBackupBusy;
  }
  // The lock belongs to the open file, which a second descriptor keeps open.
  // Without one, the lock would go with the check's stream; runs would then
  // be kept apart only as far as the directory's lock does.
  (void)fcntl(fd, F_DUPFD_CLOEXEC, 0);
  return Lock::kHeld;
}

}  // namespace

bool LockOldBackup(const char* backup, const FileFacts& held) {
  struct stat status;
  const int fd = OpenToLock(backup, &status);
  if (fd < 0) return true;  // nothing that lenx can lock, nor another run
  if (!FactsFrom(status).IsSameFileAs(held)) {
    (void)close(fd);
    NoteFailure("changed after lenx checked it");
    return false;
  }
  switch (TryToLock(fd)) {
    case Lock::kHeld:
      return true;  // held until lenx ends, so no run starts on it
    case Lock::kBusy:
      (void)close(fd);
      NoteFailure("locked by another lenx run or another program");
      return false;
    default:
      (void)close(fd);
      return true;
  }
}

std::FILE* OpenForUpdate(const char* path, const char* backup,
                         FileFacts* facts) {
  for (int step = 0;; ++step) {
    const int fd = OpenRegularFile(path, O_RDWR, facts);
    if (fd < 0) return nullptr;
    const Lock lock = LockFileAndBackup(fd, backup);
    if (lock == Lock::kHeld || lock == Lock::kNone) {
      // Measured again: another run may have finished with it meanwhile.
      struct stat status;
      if (fstat(fd, &status) != 0) {
        NoteSystemFailure();
        (void)close(fd);  // never handed out
        return nullptr;
      }
      *facts = FactsFrom(status);
      return StreamFor(fd, "r+b");
    }
    (void)close(fd);  // another run holds it, or its backup
    if (InterruptingSignal() != 0) {
      NoteFailure("interrupted");
      return nullptr;
    }
    if (step == kLockWaitSteps) {
      NoteFailure(lock == Lock::kBusy
                      ? "locked by another lenx run or another program"
                      : "its backup is locked by another lenx run or another "
                        "program");
      return nullptr;
    }
    WaitOneStep();
  }
}

NameState LookUpName(const char* path, FileFacts* facts) {
  struct stat status;
  if (lstat(path, &status) == 0) {
    *facts = FactsFrom(status);
    return NameState::kTaken;
  }
  NoteSystemFailure();
  return errno == ENOENT ? NameState::kFree : NameState::kUnknown;
}

bool SeekFromStart(std::FILE* file, std::int64_t offset) {
  if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0) return true;
  NoteSystemFailure();
  return false;
}

namespace {

// The errors with which copy_file_range says that it cannot copy between
// these two files at all, as opposed to a copy that went wrong. Anything
// else (EIO, ENOSPC, EDQUOT, EFBIG, ENOMEM, ETXTBSY, EBADF...) would go
// wrong for reads and writes too, or means lenx itself is at fault.
bool IsRefusal(int error) {
  switch (error) {
    case ENOSYS:  // a kernel before 4.5, or a sandbox that hides the call
    case EPERM:   // a sandbox's filter that forbids it
    case EXDEV:   // two file systems that cannot copy between each other
    case EINVAL:  // a file system or a kind of file that cannot do it
    case EOPNOTSUPP:  // the same as ENOTSUP on Linux
      return true;
    default:
      return false;
  }
}

}  // namespace

void FinishNew(std::FILE* file, const FileFacts& like) {
  // Not before now: a change of owner, and any write by someone other than
  // root, clear the set-user-ID and set-group-ID bits. The umask narrows
  // nothing here.
  mode_t bits = static_cast<mode_t>(like.permissions);
  struct stat status;
  if (fstat(fileno(file), &status) != 0) return;  // it stays private
  // A file that could not be given to the old owner (lenx run by someone
  // else, or a root without that power) must not run with its new owner's
  // rights, as the system's own change of owner would see to.
  if (status.st_uid != static_cast<uid_t>(like.owner)) bits &= ~S_ISUID;
  if (status.st_gid != static_cast<gid_t>(like.group)) bits &= ~S_ISGID;
  (void)fchmod(fileno(file), bits);
}

KernelCopy CopyInKernel(std::FILE* source, std::int64_t source_offset,
                        std::FILE* destination, std::int64_t count,
                        std::int64_t* copied) {
  *copied = 0;
  // Both offsets are passed explicitly, so neither descriptor's own position
  // moves behind its stream's back; only the seek below moves destination's.
  if (std::fflush(destination) != 0) {
    NoteSystemFailure();
    return KernelCopy::kFailed;
  }
  const off_t position = ftello(destination);
  if (position < 0) {
    NoteSystemFailure();
    return KernelCopy::kFailed;
  }
  loff_t from = static_cast<loff_t>(source_offset);
  loff_t to = static_cast<loff_t>(position);
  ssize_t result;
  do {
    result = copy_file_range(fileno(source), &from, fileno(destination), &to,
                             static_cast<std::size_t>(count), 0);
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    NoteSystemFailure();
    return IsRefusal(errno) ? KernelCopy::kRefused : KernelCopy::kFailed;
  }
  if (result == 0) return KernelCopy::kEnded;
  if (fseeko(destination, static_cast<off_t>(to), SEEK_SET) != 0) {
    NoteSystemFailure();
    return KernelCopy::kFailed;
  }
  *copied = static_cast<std::int64_t>(result);
  return KernelCopy::kCopied;
}

std::size_t FileNameStart(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

bool DeleteFile(const char* path) {
  if (unlink(path) == 0) return true;
  NoteSystemFailure();
  return false;
}

bool RenameNoReplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
    return true;
  }
  // Some file systems cannot rename without replacing; a new link fails on an
  // existing name just the same.
  if (errno != EINVAL && errno != ENOSYS) {
    NoteSystemFailure();
    return false;
  }
  if (link(from, to) != 0) {
    NoteSystemFailure();
    return false;
  }
  if (unlink(from) == 0) return true;
  NoteSystemFailure();
  (void)unlink(to);  // undo the link so that nothing has changed
  return false;
}

bool RenameReplacing(const char* from, const char* to) {
  if (rename(from, to) == 0) return true;
  NoteSystemFailure();
  return false;
}

std::FILE* OpenForReading(const char* path, FileFacts* facts) {
  return StreamFor(OpenRegularFile(path, O_RDONLY, facts), "rb");
}

std::FILE* CreateNew(const char* path, const FileFacts& like, FileFacts* made) {
  // Private until it is all written and FinishNew gives it its bits: nobody
  // else may open it in between.
  const int fd = open(path,
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY |
                          O_CLOEXEC,
                      S_IRUSR | S_IWUSR);
  if (fd < 0) {
    NoteSystemFailure();
    return nullptr;
  }
  // Only root may give a file away; anyone else keeps it as their own, as
  // any new file is.
  (void)fchown(fd, static_cast<uid_t>(like.owner),
               static_cast<gid_t>(like.group));
  struct stat status;
  std::FILE* stream = nullptr;
  if (fstat(fd, &status) == 0) {
    *made = FactsFrom(status);
    // The file is open for reading too, but the stream only ever writes:
    // glibc refills the buffer of a stream that may read at every seek, and
    // the kernel's copy seeks the new file past each part it copied.
    stream = fdopen(fd, "wb");
  }
  if (stream == nullptr) {
    NoteSystemFailure();
    (void)close(fd);
    // Still empty and lenx's own, and a file left here would keep the backup
    // from going back under this name.
    (void)unlink(path);
  }
  return stream;
}

void WriteOutputLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  WriteAll(STDOUT_FILENO, line);
}

bool ErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

std::int64_t MonotonicMilliseconds() {
  timespec now{};
  (void)clock_gettime(CLOCK_MONOTONIC, &now);  // cannot fail for this clock
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void WriteError(std::string_view bytes) { WriteAll(STDERR_FILENO, bytes); }

}  // namespace lenx
