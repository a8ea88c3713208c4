// The reasons the core gives on standard error in words of its own, where
// the system has none: said once, here. What a host finds and words itself
// ("not a regular file", "interrupted"...) is said in host.h, which the core
// passes on as it is, and so is the system's own text for an error ("No such
// file or directory").
#ifndef LENX_REASONS_H_
#define LENX_REASONS_H_

namespace lenx {

// Another process holds the lock on the file or its backup; lenx cannot know
// whether it is another run of its own.
inline constexpr const char* kLocked =
    "is locked, by another lenx run or another program";

// Another program has the file open for writing: what it writes would go
// into the backup, which the next run replaces.
inline constexpr const char* kOpenForWriting =
    "is open for writing in another program";

// What the next run says of a stopped run's leftovers that it removed, and
// of old contents it had to leave where they are (their place follows).
inline constexpr const char* kRemovedUnfinished =
    "removed what a run that was stopped left unfinished";
inline constexpr const char* kStoppedRunLeftOldContentsIn =
    "a stopped run left its old contents in ";

// Another run, or another program, holds a lock that this run waits for.
inline constexpr const char* kDirectoryLocked =
    "its directory is locked, by another lenx run or another program";
inline constexpr const char* kOldContentsLocked =
    "the old contents of its rewrite under way are locked, by another lenx "
    "run or another program";

// Another process holds the lock on the file's backup.
inline constexpr const char* kBackupLocked =
    "its backup is locked, by another lenx run or another program";

// DOS: a path that ends in a separator (one with a wildcard in it is
// host.h's kWildcard).
inline constexpr const char* kNamesADirectory = "names a directory, not a file";

// Windows: a name that is the file's own name spelt another way (dots or
// spaces at its end), or another file's short (8.3) name; the long name
// follows.
inline constexpr const char* kAnotherSpellingOf = "is another spelling of ";
inline constexpr const char* kShortNameOf = "is the short name of ";

}  // namespace lenx

#endif  // LENX_REASONS_H_
