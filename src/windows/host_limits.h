// The limits of the Windows host.
#ifndef LENX_WINDOWS_HOST_LIMITS_H_
#define LENX_WINDOWS_HOST_LIMITS_H_

#include <cstddef>
#include <cstdint>
#include <limits>

namespace lenx {

// The largest length a file can have here: file offsets are 64 bits.
inline constexpr std::int64_t kLargestLength =
    std::numeric_limits<std::int64_t>::max();

// Reads and writes of 1 MiB cost a system call per MiB, which is nothing
// beside moving the bytes; smaller blocks make a large copy a call-bound
// one.
inline constexpr std::size_t kTransferBlockSize = std::size_t{1} << 20;

// A file extended with SetEndOfFile reads as zeros past its old end.
inline constexpr bool kHolesReadAsZeros = true;

// A new file is made with none of the read-only, hidden and system
// attributes.
inline constexpr std::uint32_t kNewFilePermissions = 0;

// A name whose file is open, by any handle, cannot be replaced: NTFS's
// ordinary rename (and wine's) refuses it whatever the handle shares. The
// files lenx itself holds open for the check are closed before the switch.
inline constexpr bool kOpenFilesKeepTheirNames = true;

// Names are long enough for the rewriter's working names to be the file's
// name and a suffix.
inline constexpr bool kWorkingNamesAreExtensions = false;

// A name's length is counted in UTF-16 units, as the system keeps names.
inline constexpr bool kNamesCountUtf16Units = true;

// The rewriter's working names reach the disk as they are, so they must fit
// within the directory's longest name.
inline constexpr bool kWorkingNamesGoToDiskAsTheyAre = true;

// A write that finds the disk or the quota full says so (Written::kNoRoom),
// and FreeSpace answers.
inline constexpr bool kFullDisksAreToldApart = true;

// TryLockFile holds no lock: the directory's keeps other runs out.
inline constexpr bool kFilesCanBeLocked = false;

// No file system here has lenx share blocks (CloneRange always refuses).
inline constexpr bool kBlocksMayBeShared = false;

// A file is known by its volume and index, which tell a stopped run's
// leftovers from the files of others.
inline constexpr bool kLeftoversKnownByDates = false;

// A rename may replace what the new name holds, in one step.
inline constexpr bool kRenamesReplace = true;

// The system takes some names for another entry's: its short (8.3) name,
// and its name with dots or spaces at the end (LookUp's kShortName and
// kTrimmed).
inline constexpr bool kNamesMayBeAnotherEntrys = true;

// A line ends with CR LF.
inline constexpr const char* kHostLineEnd = "\r\n";

// Each write to the console is a system call: what is said before the work
// starts goes out in one.
inline constexpr bool kGathersConsoleWrites = true;

}  // namespace lenx

#endif  // LENX_WINDOWS_HOST_LIMITS_H_
