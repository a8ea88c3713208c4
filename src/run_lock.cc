#include "run_lock.h"

#include <string>

#include "console.h"
#include "options.h"
#include "working_names.h"

namespace lenx {
namespace {

// How long a run that finds a lock taken waits for it, in steps of a pause
// and a new try, before it gives up: by default long enough for a small
// rewrite to finish, short enough that a script never seems to hang;
// --wait sets it. Counted in steps rather than by the clock, so that a busy
// machine, which makes each step longer, only makes the wait longer.
constexpr int kLockStepMilliseconds = 20;
constexpr std::int64_t kStepsASecond = 1000 / kLockStepMilliseconds;
std::int64_t most_steps = kDefaultLockWait / kLockStepMilliseconds;
bool wait_was_asked_for = false;

// Whether this run's directory lock is one the directory can hold; where it
// is, no run can be in the middle of its switch while this one checks.
bool directory_locked = false;

// Counted over every wait of the run, so that the waits for the directory
// and for the file share the one limit.
std::int64_t steps_waited = 0;

// Whether a run that found a lock taken (busy says which) may wait one step
// more; a signal ends lenx at once. A wait that was asked for says once,
// after its first second, what it waits for: it may be long.
bool WaitOneStep(std::string_view typed_path, const char* busy) {
  if (most_steps != kWaitForever && steps_waited >= most_steps) return false;
  if (wait_was_asked_for && steps_waited == kStepsASecond) {
    Complain(typed_path, std::string("waiting, as ") + busy);
  }
  ++steps_waited;
  FlushConsole();
  Pause(kLockStepMilliseconds);
  // Stop ends lenx as the signal would.
  if (InterruptingSignal() != 0) Stop(kExitFileFailure);
  return true;
}

// Whether another process holds a lock on name, a file that is not the one
// lenx checked: the backup or the old contents of a run under way.
bool LockedByAnother(const Place& place, const std::string& name,
                     const FileFacts& found) {
  FileFacts facts;
  const Handle other = OpenToLock(place, name, &facts);
  if (other == kNoHandle) return false;  // nothing another run could hold
  // The file itself under another name would only ever look locked by this
  // very run.
  const bool busy =
      !facts.IsSameFileAs(found) && TryLockFile(other) == LockState::kBusy;
  (void)Close(other, nullptr);  // its lock, if taken, goes with it
  return busy;
}

// The same for the backup, where an older one is kept open and locked for
// the rewrite, with what the name held, so that the rewrite's check of the
// name need not look again under the same hold of the directory's lock.
bool BackupLockedByAnother(const Place& place, const std::string& name,
                           const FileFacts& found, BackupSeen* backup) {
  // Without locks there is no other run's lock to find, and no hold of the
  // directory's under which a look stays true.
  if (!kFilesCanBeLocked) return false;
  backup->state = LookUp(place, name, &backup->facts, nullptr);
  backup->seen = directory_locked && (backup->state == NameState::kFree ||
                                      backup->state == NameState::kTaken);
  if (backup->state != NameState::kTaken || !backup->facts.regular ||
      backup->facts.IsSameFileAs(found)) {
    return false;  // nothing another run could hold
  }
  FileFacts facts;
  const Handle other = OpenToLock(place, name, &facts);
  if (other == kNoHandle) return false;
  // Replaced meanwhile: the rewrite looks again. The file itself under
  // another name would only ever look locked by this very run.
  if (!facts.IsSameFileAs(backup->facts)) {
    (void)Close(other, nullptr);
    backup->seen = false;
    return false;
  }
  const bool busy = TryLockFile(other) == LockState::kBusy;
  // Where the rewrite looks again, it opens and locks the older backup
  // itself, which a lock held here by another handle of this run's refuses.
  if (busy || !backup->seen) {
    (void)Close(other, nullptr);
    return busy;
  }
  backup->held = other;
  return false;
}

}  // namespace

void SetLockWait(std::int64_t milliseconds, bool asked_for) {
  most_steps = milliseconds == kWaitForever
                   ? kWaitForever
                   : milliseconds / kLockStepMilliseconds;
  wait_was_asked_for = asked_for;
}

void LockDirectory(const Place& place, std::string_view typed_path) {
  std::string busy;
  if (!WaitForDirectoryLock(place, typed_path, &busy)) {
    Fail(kExitFileFailure, typed_path, busy);
  }
}

bool WaitForDirectoryLock(const Place& place, std::string_view typed_path,
                          std::string* busy) {
  for (;;) {
    const LockState state = TryLockDirectory(place);
    if (state != LockState::kBusy) {
      directory_locked = state == LockState::kHeld;
      return true;
    }
    if (!WaitOneStep(typed_path, kDirectoryLocked)) {
      *busy = kDirectoryLocked;
      return false;
    }
  }
}

bool WaitWithoutTheDirectory(const Place& place, std::string_view typed_path,
                             const char* busy) {
  UnlockDirectory(place);
  if (!WaitOneStep(typed_path, busy)) return false;
  std::string why;
  return WaitForDirectoryLock(place, typed_path, &why);
}

Handle OpenLocked(const Place& place, std::string_view typed_path,
                  FileFacts* found, bool* file_locked, BackupSeen* backup,
                  Handle opened) {
  const std::string backup_name = BackupNameFor(place.name);
  const std::string old_contents = OldContentsNameFor(place);
  Handle file = opened;
  for (;;) {
    std::string reason;
    if (file == kNoHandle) file = OpenExisting(place, found, &reason);
    if (file == kNoHandle) Fail(kExitFileFailure, typed_path, reason);
    const char* busy = nullptr;
    const LockState lock = TryLockFile(file);
    *file_locked = lock == LockState::kHeld;
    if (lock == LockState::kBusy) {
      busy = kLocked;
    } else if (BackupLockedByAnother(place, backup_name, *found, backup)) {
      busy = kBackupLocked;
    } else if (!directory_locked &&
               LockedByAnother(place, old_contents, *found)) {
      busy = kOldContentsLocked;
    }
    if (busy == nullptr) return file;  // locked until lenx ends
    (void)Close(file, nullptr);
    file = kNoHandle;
    if (backup->held != kNoHandle) (void)Close(backup->held, nullptr);
    backup->held = kNoHandle;
    backup->seen = false;
    if (!WaitWithoutTheDirectory(place, typed_path, busy)) {
      Fail(kExitFileFailure, typed_path, busy);
    }
  }
}

}  // namespace lenx
