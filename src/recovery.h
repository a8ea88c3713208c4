// What a run of lenx that was stopped (killed, crashed, its power cut) left
// beside the file: finished or removed where lenx can prove it for its own,
// refused otherwise, so that no one else's file is ever moved or removed.
#ifndef LENX_RECOVERY_H_
#define LENX_RECOVERY_H_

#include <string>
#include <string_view>

#include "host.h"

namespace lenx {

// Where files have no second names, a run stopped in the middle of its
// switch leaves the file's name free, the old contents under their working
// name and the new ones under theirs. Puts the old contents back under the
// file's name, removes the new ones and says so on standard error, when both
// are regular files of one user (the one lenx runs as, unless it runs as
// root) and no run under way holds them. Any other file under the old
// contents' working name, with the file's name free, stops lenx: status 1,
// with what to do. Does nothing while the file's name is taken. Runs under
// the directory's lock, before the file is opened.
void PutBackMovedAsideFile(const Place& place, std::string_view typed_path);

// Finishes or removes what a stopped run left beside the file that the check
// found and locked, in the states its switch passes through and no others:
// a second name of the file itself, or of the new contents on their way in,
// is dropped; old contents that were switched out of the file's name go on
// to become the backup; a second name of the backup, or of the file once the
// backup is in place, is dropped. Every file involved must be a regular file
// of the file's owner. Anything else under a working name stops lenx, status
// 1, with where it is and what to do, before anything changes; unfinished new
// contents of the file's owner under their working name are left to the
// rewrite, which removes them. Says on standard error what it did, and
// returns whether it changed any name; working_names_free says whether the
// old and new contents' working names held nothing, which stays so while
// the directory's lock is held.
bool FinishEarlierRewrite(const Place& place, const FileFacts& found,
                          std::string_view typed_path,
                          bool* working_names_free);

// Whether made, a regular file under the new contents' working name, may be
// what a run stopped before its switch left, for the rewrite to remove.
// Where kLeftoversKnownByDates holds, only if it was made after the file it
// came from was last written (the file's name, or the old contents' working
// name once the switch had moved them aside, never both), with that file's
// hidden and system attributes, and is not read-only; if not, in_the_way
// says so. Elsewhere its owner and names tell, which the caller looks at.
bool MayBeStoppedRunsNewContents(const Place& place, const FileFacts& made,
                                 std::string* in_the_way);

// Where renames never replace a file (DOS), whether the name that a file
// is moved aside to while another takes its name (ParkedBackupNameFor
// replaced: the older backup's, or in an undo the new contents') is free,
// or holds what a run stopped in such a switch left: a file moved aside for
// one at least as new as itself, and never read-only, as a read-only backup
// is never replaced. remove_left removes that. Anything else there is in
// the way, and reason says so.
bool ParkedBackupNameIsClear(const Place& place, const std::string& replaced,
                             const FileFacts& replaced_facts,
                             bool remove_left, std::string* reason);

}  // namespace lenx

#endif  // LENX_RECOVERY_H_
