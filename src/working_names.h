// The names a rewrite uses beside the file: the backup's, and the working
// names the new and old contents have while the rewrite is under way, by
// which the next run knows what a stopped one left. Made here and nowhere
// else; where a host's names differ (8.3 on DOS, a length limit), so do they.
#ifndef LENX_WORKING_NAMES_H_
#define LENX_WORKING_NAMES_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "host.h"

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
// directory takes, counted as StorageOf counts it, or 0 for no limit: a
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

// Where renames never replace a file (DOS), the name the older backup is
// moved aside to while the old contents take the backup's name: the
// backup's with the extension .LXB in place of its own, which is the same
// for the file's own name.
std::string ParkedBackupNameFor(std::string_view backup);

// Whether name is one of those working names, short forms and the parked
// backup's included, which lenx never rewrites as a user's file; each of
// them ends in a suffix of lenx's own, and nothing else is one.
bool IsWorkingName(std::string_view name);

}  // namespace lenx

#endif  // LENX_WORKING_NAMES_H_
