// The reasons lenx gives on standard error in words of its own, where the
// system has none: said once, here, whether the driver, the rewriter or a
// host finds the case. (Where the system has words of its own, such as "No
// such file or directory", lenx passes them on.)
#ifndef LENX_REASONS_H_
#define LENX_REASONS_H_

namespace lenx {

// A call that a signal cut short failed because of it, not on its own.
inline constexpr const char* kInterrupted = "interrupted";

// What the file's name, or its backup's, holds is no file to rewrite or to
// replace: a directory, a FIFO, a socket, a device, a link.
inline constexpr const char* kNotARegularFile = "not a regular file";

// The name holds another file than the one lenx checked.
inline constexpr const char* kChangedAfterTheCheck =
    "changed after lenx checked it";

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

// The links of the path led elsewhere when the system followed them itself.
inline constexpr const char* kLinksChanged =
    "its links changed while lenx followed them";

// Another process holds the lock on the file's backup.
inline constexpr const char* kBackupLocked =
    "its backup is locked, by another lenx run or another program";

// Windows: another program has the file open in a way that keeps its name
// from being switched.
inline constexpr const char* kOpenInAnotherProgram =
    "is open in another program";

// Windows and DOS: the read-only attribute, which no one may write past.
inline constexpr const char* kReadOnly = "the file is read-only";

// DOS: a path that ends in a separator, and one with a wildcard in it,
// which would let DOS pick one of the files it matches.
inline constexpr const char* kNamesADirectory = "names a directory, not a file";
inline constexpr const char* kWildcard = "a wildcard names no one file";

// Windows: a name that is the file's own name spelt another way (dots or
// spaces at its end), or another file's short (8.3) name; the long name
// follows.
inline constexpr const char* kAnotherSpellingOf = "is another spelling of ";
inline constexpr const char* kShortNameOf = "is the short name of ";

}  // namespace lenx

#endif  // LENX_REASONS_H_
