#include "run_lock.h"

#include <string>

#include "console.h"
#include "file_rewriter.h"

namespace lenx {
namespace {

// A run that finds a lock taken waits this long for it, in steps, before it
// gives up; long enough for a small rewrite to finish, short enough that a
// script never seems to hang.
constexpr int kLockWaitSteps = 150;
constexpr int kLockStepMilliseconds = 20;  // 3 s in all

// One step of a wait for a lock; a signal ends lenx at once.
void WaitOneStep() {
  Pause(kLockStepMilliseconds);
  if (InterruptingSignal() != 0) EndAsInterrupted(InterruptingSignal());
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

}  // namespace

void LockDirectory(const Place& place, std::string_view typed_path) {
  for (int step = 0; TryLockDirectory(place) == LockState::kBusy; ++step) {
    if (step == kLockWaitSteps) {
      Fail(kExitFileFailure, typed_path,
           "its directory is locked, by another lenx run or another program");
    }
    WaitOneStep();
  }
}

Handle OpenLocked(const Place& place, std::string_view typed_path,
                  FileFacts* found) {
  const std::string backup = BackupNameFor(place.name);
  const std::string old_contents = OldContentsNameFor(place);
  for (int step = 0;; ++step) {
    std::string reason;
    const Handle file = OpenExisting(place, found, &reason);
    if (file == kNoHandle) Fail(kExitFileFailure, typed_path, reason);
    const char* busy = nullptr;
    if (TryLockFile(file) == LockState::kBusy) {
      busy = kLocked;
    } else if (LockedByAnother(place, backup, *found)) {
      busy = "its backup is locked, by another lenx run or another program";
    } else if (LockedByAnother(place, old_contents, *found)) {
      busy =
          "the old contents of its rewrite under way are locked, by another "
          "lenx run or another program";
    }
    if (busy == nullptr) return file;  // locked until lenx ends
    (void)Close(file, nullptr);
    if (step == kLockWaitSteps) Fail(kExitFileFailure, typed_path, busy);
    WaitOneStep();
  }
}

}  // namespace lenx
