// The file rewriter: the backup, the new file made beside the old one, the
// cut and pad transfers and the switch of names that puts the new contents
// in place.
#ifndef LENX_FILE_REWRITER_H_
#define LENX_FILE_REWRITER_H_

#include <cstddef>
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
// run finds what a killed one left. longest_name is the longest name the
// directory takes, counted as LongestName counts it, or 0 for no limit: a
// name with no room left for a working suffix gets a shorter working name
// of that length at most, made of as much of the name as fits and a hash of
// the whole of it (where the host's own names for them are not 8.3 ones:
// kWorkingNamesGoToDiskAsTheyAre).
std::string NewContentsNameFor(std::string_view name, std::size_t longest_name);
std::string OldContentsNameFor(std::string_view name, std::size_t longest_name);
// A second name of the new contents, made where names cannot be exchanged:
// renaming it over the file's name leaves the new contents their working
// name, so that a run stopped before the backup is in place leaves the
// file's name and that working name on one file, which the next run can see.
std::string IncomingNameFor(std::string_view name, std::size_t longest_name);

// The same for the file at place, within its directory's limit.
std::string NewContentsNameFor(const Place& place);
std::string OldContentsNameFor(const Place& place);
std::string IncomingNameFor(const Place& place);

// Whether name is one of those working names, short forms included, which
// lenx never rewrites as a user's file; each of them ends in a suffix of
// lenx's own, and nothing else is one.
bool IsWorkingName(std::string_view name);

// Writes the new contents beside the file, then switches them in and the old
// contents to the backup, and returns kExitSuccess once all of that is
// durable. Every failure ends the process through Stop, having changed
// nothing: the file keeps its old contents, and an older backup stays.
ExitStatus Rewrite(const Operation& operation);

}  // namespace lenx

#endif  // LENX_FILE_REWRITER_H_
