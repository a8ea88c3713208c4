// The limits of the DOS host.
#ifndef LENX_DOS_HOST_LIMITS_H_
#define LENX_DOS_HOST_LIMITS_H_

#include <cstddef>
#include <cstdint>

namespace lenx {

// DOS measures and seeks in 32 bits, and lenx's lengths are signed.
inline constexpr std::int64_t kLargestLength = 2147483647;

// The one buffer lives in the data's 64 KiB segment with the heap and the
// stack, for the fill and for a copy where DOS has no memory left to give:
// the copy itself goes through a block of DOS memory of its own (the host's
// CopyInKernel).
inline constexpr std::size_t kTransferBlockSize = 8192;

// FAT has no holes: a file extended past its end shows whatever its new
// clusters held before.
inline constexpr bool kHolesReadAsZeros = false;

// A new file gets no attribute of lenx's choosing: CreateNamed gives it
// only the hidden and system attributes of the file it is made for.
inline constexpr std::uint32_t kNewFilePermissions = 0;

// Where SHARE is loaded, DOS refuses to rename or delete a file that is
// open; the files lenx holds open for the check are closed before the
// switch.
inline constexpr bool kOpenFilesKeepTheirNames = true;

// 8.3 names leave no room for a suffix: the rewriter's working names put an
// extension of lenx's own in place of the file's.
inline constexpr bool kWorkingNamesAreExtensions = true;

// A name's length is counted in bytes.
inline constexpr bool kNamesCountUtf16Units = false;

// The working names are the 8.3 forms of kWorkingNamesAreExtensions, which
// fit wherever the file's own name does: none is shortened to fit a
// directory's limit.
inline constexpr bool kWorkingNamesGoToDiskAsTheyAre = false;

// A full disk is not told apart from other failures here yet, so no older
// backup gives way for room.
inline constexpr bool kFullDisksAreToldApart = false;

// No locks at all: one program runs at a time.
inline constexpr bool kFilesCanBeLocked = false;

// FAT shares no blocks (CloneRange always refuses), and the code that
// would try takes room the segment lacks.
inline constexpr bool kBlocksMayBeShared = false;

// FAT has no identities, owners or second names: a file under a working
// name is taken for a stopped run's only where the names beside it, its
// date and its attributes are what that run leaves.
inline constexpr bool kLeftoversKnownByDates = true;

// DOS's rename never replaces a file: the rewriter moves the older backup
// aside first.
inline constexpr bool kRenamesReplace = false;

// LookUp answers neither kShortName nor kTrimmed: an entry has one name.
inline constexpr bool kNamesMayBeAnotherEntrys = false;

// A line ends with CR LF.
inline constexpr const char* kHostLineEnd = "\r\n";

// Each write to the console costs no more than its bytes, and the code that
// would gather them takes room the segment lacks.
inline constexpr bool kGathersConsoleWrites = false;

}  // namespace lenx

#endif  // LENX_DOS_HOST_LIMITS_H_
