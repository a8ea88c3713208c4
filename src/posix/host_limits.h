// The limits of the POSIX host.
#ifndef LENX_POSIX_HOST_LIMITS_H_
#define LENX_POSIX_HOST_LIMITS_H_

#include <cstddef>
#include <cstdint>
#include <limits>

namespace lenx {

// The largest length a file can have here: off_t is 64 bits.
inline constexpr std::int64_t kLargestLength =
    std::numeric_limits<std::int64_t>::max();

// Reads and writes of 1 MiB cost a system call per MiB, which is nothing
// beside moving the bytes; smaller blocks make a large copy a call-bound
// one.
inline constexpr std::size_t kTransferBlockSize = std::size_t{1} << 20;

// A file extended past its end reads as zeros, taking no space for them.
inline constexpr bool kHolesReadAsZeros = true;

// The permission bits a new file is made with: read and write for its
// owner alone. A file system that keeps permission bits shows a new file at
// most these; one that keeps none (FAT, exFAT) shows the bits of its mount.
inline constexpr std::uint32_t kNewFilePermissions = 0600;

// A rename replaces a name whatever holds its file open.
inline constexpr bool kOpenFilesKeepTheirNames = false;

// Names are long enough for the rewriter's working names to be the file's
// name and a suffix.
inline constexpr bool kWorkingNamesAreExtensions = false;

// A name's length is counted in bytes.
inline constexpr bool kNamesCountUtf16Units = false;

// The rewriter's working names reach the disk as they are, so they must fit
// within the directory's longest name.
inline constexpr bool kWorkingNamesGoToDiskAsTheyAre = true;

// A write that finds the disk or the quota full says so (Written::kNoRoom),
// and FreeSpace answers.
inline constexpr bool kFullDisksAreToldApart = true;

// TryLockFile holds a lock of the file's own (flock), which keeps other
// runs on it out without the directory's.
inline constexpr bool kFilesCanBeLocked = true;

// A file system may share blocks between ranges of one file (CloneRange).
inline constexpr bool kBlocksMayBeShared = true;

// A file is known by its device and inode, which with its owner and second
// names tell a stopped run's leftovers from the files of others.
inline constexpr bool kLeftoversKnownByDates = false;

// rename() replaces what the new name holds, in one step.
inline constexpr bool kRenamesReplace = true;

// A name is only ever its own entry's: LookUp answers neither kShortName
// nor kTrimmed.
inline constexpr bool kNamesMayBeAnotherEntrys = false;

// A line ends with LF.
inline constexpr const char* kHostLineEnd = "\n";

// Each write to the console is a system call: what is said before the work
// starts goes out in one.
inline constexpr bool kGathersConsoleWrites = true;

}  // namespace lenx

#endif  // LENX_POSIX_HOST_LIMITS_H_
