// The run lock: what keeps two runs of lenx on one file apart, how long a
// run waits for another, and what it says when it gives up.
#ifndef LENX_RUN_LOCK_H_
#define LENX_RUN_LOCK_H_

#include <cstdint>
#include <string_view>

#include "host.h"

namespace lenx {

// How long the waits below last, in milliseconds, or kWaitForever
// (options.h); 0 tries once. A wait that was asked_for (--wait) says on
// standard error, after its first second, what it waits for.
void SetLockWait(std::int64_t milliseconds, bool asked_for);

// Takes lenx's lock on the place's directory, which every run on a file
// there holds from its check to its end; a file system without such locks
// goes on without. Waits for another run as long as SetLockWait says
// (3 s unless told); then fails, status 1.
void LockDirectory(const Place& place, std::string_view typed_path);

// What OpenLocked found under the backup name: what the rewrite's check of
// that name would find again, while the directory's lock is held.
// Where the directory has no lock to hold, or the system could not say what
// the name holds (or took it for another entry's name), nothing was seen,
// and the rewrite looks for itself.
struct BackupSeen {
  bool seen = false;
  NameState state = NameState::kFree;
  FileFacts facts;          // what the name held, for kTaken
  Handle held = kNoHandle;  // that older backup, open and locked by this run
};

// Opens the file at the place for reading and takes its lock, once no other
// process holds one on its backup or on the old contents of a rewrite under
// way (where the directory cannot be locked, that is what keeps runs
// apart). Waits as LockDirectory does; then fails, status 1, and so does a
// file that cannot be opened. found receives the file's facts; opened, when
// given, is the file already open, with found filled. file_locked says
// whether the file's own lock is held, or only the directory's keeps other
// runs out (hosts without file locks). While it waits, the directory's lock
// is let go, so that the run it waits for can switch its names.
Handle OpenLocked(const Place& place, std::string_view typed_path,
                  FileFacts* found, bool* file_locked, BackupSeen* backup,
                  Handle opened = kNoHandle);

// Takes the directory's lock, first or again after UnlockDirectory, waiting
// as LockDirectory does; false, with what it waited for in busy, when it
// gave up.
bool WaitForDirectoryLock(const Place& place, std::string_view typed_path,
                          std::string* busy);

// One step of a wait for a lock that another run holds, without the
// directory's lock, which is taken again after it; false when the wait is
// over.
bool WaitWithoutTheDirectory(const Place& place, std::string_view typed_path,
                             const char* busy);

}  // namespace lenx

#endif  // LENX_RUN_LOCK_H_
