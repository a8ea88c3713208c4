// The file rewriter: the backup, the new file made beside the old one, the
// cut and pad transfers and the switch of names that puts the new contents
// in place.
#ifndef LENX_FILE_REWRITER_H_
#define LENX_FILE_REWRITER_H_

#include <string>
#include <string_view>

#include "exit_status.h"
#include "operation.h"

namespace lenx {

// The backup's name for path. When the file's own name (after the last
// directory separator, and past the dots it starts with) has a '.',
// everything from its last '.' becomes ".BAK"; otherwise ".BAK" is appended.
// A dot in a directory's name never counts, so the backup always lies beside
// the file, and .bashrc and .profile get backups of their own.
std::string BackupNameFor(std::string_view path);

// The names a rewrite of the file called name works under, beside it: the
// new contents until they are switched in, and a second name of the old
// contents until they are the backup. Fixed for each file, so that the next
// run finds what a killed one left.
std::string NewContentsNameFor(std::string_view name);
std::string OldContentsNameFor(std::string_view name);

// Whether name is one of those working names, which lenx never rewrites as
// a user's file.
bool IsWorkingName(std::string_view name);

// Finishes or removes what a run that was killed left beside the file that
// the check found, where it can tell it for its own: a second name of the
// file itself is dropped, old contents that an exchange of names left under
// both working names go on to become the backup, and a third name of the
// backup is dropped. Any other file under the old contents' working name
// stops lenx, status 1, with what to do; one under the new contents'
// working name is left to the rewrite. Says on standard error what it did.
// Runs under the lock, before anything else looks at the names.
void FinishEarlierRewrite(const Place& place, const FileFacts& found,
                          std::string_view typed_path);

// Where files have no second names, a run stopped in the middle of its
// switch leaves the file's name free, the old contents under their working
// name and the new ones under theirs: puts the old contents back under the
// file's name, removes the new ones and says so on standard error. Runs
// under the lock, before the file is opened; does nothing otherwise.
void PutBackMovedAsideFile(const Place& place, std::string_view typed_path);

// Writes the new contents beside the file, then switches them in and the old
// contents to the backup, and returns kExitSuccess once all of that is
// durable. Every failure ends the process through Stop, having changed
// nothing: the file keeps its old contents, and an older backup stays.
ExitStatus Rewrite(const Operation& operation);

}  // namespace lenx

#endif  // LENX_FILE_REWRITER_H_
