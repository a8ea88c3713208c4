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

// Opens the file at the place for reading and takes its lock, once no other
// process holds one on its backup or on the old contents of a rewrite under
// way (where the directory cannot be locked, that is what keeps runs
// apart). Waits as LockDirectory does; then fails, status 1, and so does a
// file that cannot be opened. found receives the file's facts.
Handle OpenLocked(const Place& place, std::string_view typed_path,
                  FileFacts* found);

}  // namespace lenx

#endif  // LENX_RUN_LOCK_H_
