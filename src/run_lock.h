// The run lock: what keeps two runs of lenx on one file apart, how long a
// run waits for another, and what it says when it gives up.
#ifndef LENX_RUN_LOCK_H_
#define LENX_RUN_LOCK_H_

#include <string_view>

#include "host.h"

namespace lenx {

// Takes lenx's lock on the place's directory, which every run on a file
// there holds from its check to its end; a file system without such locks
// goes on without. Waits up to 3 s for another run; then fails, status 1.
void LockDirectory(const Place& place, std::string_view typed_path);

// Opens the file at the place for reading and takes its lock, once no other
// process holds one on its backup or on the old contents of a rewrite under
// way (where the directory cannot be locked, that is what keeps runs
// apart). Waits up to 3 s; then fails, status 1, and so does a file that
// cannot be opened. found receives the file's facts.
Handle OpenLocked(const Place& place, std::string_view typed_path,
                  FileFacts* found);

}  // namespace lenx

#endif  // LENX_RUN_LOCK_H_
