// What lenx needs from the system it runs on, said in lenx's terms.
//
// Each host (posix/, windows/, dos/) implements these with its own calls,
// about one system call's worth each, and takes from host_defaults/ what
// several hosts answer alike. What to refuse, what to wait for, what to undo
// and which status follows is the driver's and the rewriter's business, not
// a host's.
//
// A function that can fail says why through its last parameter, reason,
// when that is not null: the system's own text for its error ("No such file
// or directory"), or a plain phrase where the system reported none ("not a
// regular file", below). A caller that would not pass the reason on gives
// nullptr.
#ifndef LENX_HOST_H_
#define LENX_HOST_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// This host's limits: kLargestLength, kTransferBlockSize, kHolesReadAsZeros,
// kNewFilePermissions, kOpenFilesKeepTheirNames, kWorkingNamesAreExtensions,
// kNamesCountUtf16Units, kWorkingNamesGoToDiskAsTheyAre,
// kFullDisksAreToldApart, kFilesCanBeLocked, kBlocksMayBeShared,
// kGathersConsoleWrites, kLeftoversKnownByDates, kRenamesReplace,
// kNamesMayBeAnotherEntrys and its line end, kHostLineEnd.
#include "host_limits.h"

namespace lenx {

// ---------------------------------------------------------------- reasons

// The phrases a host reports as the reason, where the system has no words
// for what it found; the core says them again as they are, and words the
// rest itself (reasons.h).

// A call that a signal cut short failed because of it, not on its own.
inline constexpr const char* kInterrupted = "interrupted";

// What the file's name, or its backup's, holds is no file to rewrite or to
// replace: a directory, a FIFO, a socket, a device, a link.
inline constexpr const char* kNotARegularFile = "not a regular file";

// The name holds another file than the one lenx checked.
inline constexpr const char* kChangedAfterTheCheck =
    "changed after lenx checked it";

// The links of the path led elsewhere when the system followed them itself.
inline constexpr const char* kLinksChanged =
    "its links changed while lenx followed them";

// Windows: another program has the file open in a way that keeps its name
// from being switched.
inline constexpr const char* kOpenInAnotherProgram =
    "is open in another program";

// Windows and DOS: the read-only attribute, which no one may write past.
inline constexpr const char* kReadOnly = "the file is read-only";

// DOS: a name with a wildcard in it, which would let DOS pick one of the
// files it matches.
inline constexpr const char* kWildcard = "a wildcard names no one file";

// ---------------------------------------------------------------- facts

// An open file or directory: a POSIX descriptor, a Windows HANDLE, a DOS
// file handle.
using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

// What lenx must know of a file to recognise it again and to make its
// successor: which file it is, how long, and what the new file keeps.
struct FileFacts {
  // Together these name one file on the machine: the device and inode, or
  // the volume serial number and file index.
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::int64_t length = 0;
  bool regular = false;  // a plain file, not a directory, device, FIFO or link
  // POSIX: the permission bits (set-user-ID, set-group-ID and sticky too),
  // owner and group. Windows and DOS: the read-only, hidden and system
  // attributes (kReadOnlyAttribute...), and no owner or group.
  std::uint32_t permissions_or_attributes = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint32_t link_count = 1;  // how many names (hard links) the file has
  // Bytes the file takes on its disk; less than its length only where it
  // has holes (or is compressed). Hosts without holes say the length.
  std::int64_t allocated = 0;
  // The file carries capabilities (POSIX security.capability), which only a
  // privileged process can give its successor.
  bool has_capabilities = false;
  // The system lets the file only grow (Linux's append-only attribute): no
  // one may write it but at its end, nor give it another name or take one.
  bool append_only = false;
  // The host saw that the file has no extended attributes (POSIX) to be
  // copied to its successor.
  bool no_extended_attributes = false;
  // Another program had the file open for writing when OpenExisting opened
  // it (where the host can tell).
  bool open_for_writing = false;
  // When the entry was last written, as a number that grows with the date
  // and time: what LookUp finds where kLeftoversKnownByDates holds (DOS),
  // and 0 elsewhere.
  std::uint32_t written = 0;

  bool IsSameFileAs(const FileFacts& other) const {
    return volume == other.volume && index == other.index;
  }
};

// The attributes of FileFacts::permissions_or_attributes, which Windows and
// DOS number alike.
inline constexpr std::uint32_t kReadOnlyAttribute = 0x01;
inline constexpr std::uint32_t kHiddenAttribute = 0x02;
inline constexpr std::uint32_t kSystemAttribute = 0x04;

// ---------------------------------------------------------------- process

// The command line's words, the program's own name first. Names are UTF-8
// on Windows, taken from the UTF-16 command line so that none is bent to fit
// a code page, and every host function takes them back in that form; on
// POSIX and DOS they are argv's bytes as they came.
std::vector<std::string> CommandLine(int argc, char** argv);

// Called first of all. Makes the process safe to run from any script:
// standard input, output and error that were closed are opened on the null
// device (so no file lenx opens can take their numbers), neither a console
// whose reader has gone, nor a file size limit, nor a lease being broken
// ends the process, and SIGINT, SIGTERM and SIGHUP (or the host's
// equivalents) are noted for InterruptingSignal() instead of ending the
// process at once. Where the system ends lenx itself soon after it tells it
// to stop (Windows, once its console is closed), that end is held off for
// up to close_grace_milliseconds, so that the rewrite can be put back.
void PrepareProcess(int close_grace_milliseconds);

// The signal that asked lenx to stop since PrepareProcess(), or 0.
int InterruptingSignal();

// Ends the process the way signal_number would have ended it, so that the
// shell sees an interruption rather than an exit status; where the host has
// no such end (or the signal did not end the process), with status.
[[noreturn]] void EndBySignal(int signal_number, int status);

// Ends the process with status, at once.
[[noreturn]] void EndProcess(int status);

// Writes the bytes straight to standard output, unbuffered, retrying short
// writes. On Windows the text (UTF-8) goes out in the console's output code
// page, a character that page lacks shown as '?'; the same holds for
// WriteErrorLine. Failures are not reported: the console has nowhere to
// complain to, and a console that has gone must never stop a rewrite. Once
// lenx is interrupted, bytes that cannot go out at once are dropped.
void WriteConsole(std::string_view bytes);

// Writes text and this host's line end (kHostLineEnd: LF on POSIX, CR LF on
// Windows and DOS) to standard error in one write, unbuffered. Failures are
// ignored, as for the console.
void WriteErrorLine(std::string_view text);

// Writes text and this host's line end (kHostLineEnd) to standard output in
// one write, unbuffered. Failures are ignored, as for the console.
void WriteOutputLine(std::string_view text);

// Whether standard error is a terminal (on Windows, a console) rather than a
// file or a pipe: whether a person may be watching it.
bool ErrorIsTerminal();

// Milliseconds since some moment fixed while lenx runs, from a clock that
// never goes back, whatever happens to the time of day.
std::int64_t MonotonicMilliseconds();

// Writes the bytes to standard error as they are, with no line end added,
// unbuffered. Failures are ignored, as for WriteErrorLine.
void WriteError(std::string_view bytes);

// Waits about milliseconds; a signal that asks lenx to stop ends it early.
void Pause(int milliseconds);

// Whether permissions do not hold this process back (root, or the host's
// equivalent); false on hosts without users.
bool Privileged();

// The user this process acts as, in the numbers FileFacts::owner uses.
std::uint32_t EffectiveUser();

// Whether this process may give a file capabilities (CAP_SETFCAP).
bool MaySetCapabilities();

// Whether this process may give a file it owns this group: the group it
// acts as, or one of its other groups; true on hosts without groups.
bool MayGiveGroup(std::uint32_t group);

// ---------------------------------------------------------------- names

// Where the file's own name begins in path: just past the last directory
// separator of this host ('/'; on Windows and DOS also '\\' and a drive's
// ':'), or 0 when there is none.
std::size_t FileNameStart(std::string_view path);

// What kind of storage a file is on, as far as it decides how best to copy.
enum class Storage {
  kMemory,         // tmpfs: the kernel's copy is the fastest there is
  kSharedExtents,  // XFS, btrfs: a copy between aligned offsets shares blocks
  kNetwork,        // NFS, SMB: the server can copy without the bytes
                   // crossing the network
  kOther,          // ext4 and the rest: the kernel copies through a pipe,
                   // no faster than reads and writes of large blocks
  kHostCopies,     // DOS: the host copies through memory outside lenx's one
                   // segment, in larger blocks than the transfer block there
};
struct StorageFacts {
  Storage kind = Storage::kOther;
  std::int64_t block_size = 4096;  // what shared extents are aligned to
  // Whether the bytes that writes leave unwritten before a file's end (past
  // its old end, or up to a length set) read as zeros there, where the host's
  // holes do (kHolesReadAsZeros); false where they may show what the disk
  // held before.
  bool gaps_read_as_zeros = true;
  // The longest name a directory there takes: in bytes, or in UTF-16 units
  // where kNamesCountUtf16Units holds; 0 when the system sets no limit or
  // cannot say.
  std::size_t longest_name = 0;
};

// What the system makes of the last part of a path typed for a file, where
// that is not simply the name of an entry (or of one to be made) that the
// path reaches. The driver refuses every kind but kEntry.
enum class TypedName {
  kEntry,
  kDirectory,   // Windows: "", "." or "..": the directory itself, or its parent
  kNoFileName,  // DOS: the path ends where a file's name would begin
  kWildcard,    // DOS: '*' or '?', with which the system picks a file itself
  // Windows drops the dots and spaces that end a name ("a.txt." opens
  // a.txt): the place's name is the name on disk of the entry it reaches.
  kTrimmed,
};

// A directory, reached once and held, and one name in it. Every later step
// works from directory, so that nothing swapped into the path afterwards can
// lead lenx elsewhere. Hosts without handles on directories keep its name
// in directory_path instead.
struct Place {
  Handle directory = kNoHandle;
  std::string directory_path;  // with its last separator, "" for the current
  std::string name;            // the entry's own name in the directory
  std::string path;            // the whole path as lenx reached it
  // The directory's storage, asked once when the place is reached (the
  // working names are made again and again, and the copy asks how to copy);
  // storage_known is false, and storage the defaults, when the system would
  // not say.
  StorageFacts storage;
  bool storage_known = false;
  // What ReachPlace found the name as typed to be. For a kind other than
  // kEntry and kTrimmed, nothing else in the place is filled in.
  TypedName typed_name = TypedName::kEntry;
};

// Reaches the directory that holds path and the entry it names, following
// symbolic links as the system would follow them for this user: a link in
// a directory part, and a link in the last part, to the entry that is no
// link. A link's relative target counts from the link's directory; 40 links
// at most. owner_of_each_link receives the owner of every link followed, so
// that the caller can refuse links it does not trust. The entry itself need
// not exist. false when the path cannot be walked (a directory part that is
// missing or cannot be searched, a loop, a name too long, a link the system
// itself would not follow, a link that changed during the walk), or when
// the system would take the last part for another name, which holds nothing
// (Windows: one that ends in dots or spaces).
// On Windows the place's name is the entry's long name, in the case it has
// on disk, whether a short (8.3) name or another case was typed; its path
// stays as typed, which reaches the same entry. Links are not followed
// there. A name the system would not take as it is typed is reported in
// the place's typed_name, with true.
bool ReachPlace(const std::string& path, Place* place,
                std::vector<std::uint32_t>* owner_of_each_link,
                std::string* reason);

// What name holds in the place now, without following a symbolic link.
enum class NameState {
  kFree,     // nothing has this name
  kTaken,    // something has it; facts describe it
  kUnknown,  // the system could not say (a name too long, an I/O error);
             // reason says why
  // Where kNamesMayBeAnotherEntrys holds (Windows): the system takes name
  // for an entry whose own name it is not, whatever the case: that entry's
  // short (8.3) name, or its own name with dots or spaces at the end, which
  // the system drops. Anything done through such a name would happen to
  // that entry.
  kShortName,
  kTrimmed,
};
NameState LookUp(const Place& place, const std::string& name, FileFacts* facts,
                 std::string* reason);
// The same, with the entry's own name in *own_name for kShortName and
// kTrimmed. Only where kNamesMayBeAnotherEntrys holds: elsewhere it is not
// defined, and the core asks for it under that constant alone.
NameState LookUp(const Place& place, const std::string& name, FileFacts* facts,
                 std::string* reason, std::string* own_name);

// How an operation that some systems or file systems lack went.
enum class Outcome {
  kDone,
  kUnsupported,  // not on this system or file system; nothing changed
  kFailed,       // it went wrong; nothing changed
};
// kFailed says why; kUnsupported needs no reason, but may give one.

// Gives the file named existing a second name, never replacing what
// new_name holds. On Windows none is given to a file that another program
// holds open in a way that would keep that name from being removed at once
// (kFailed, "is open in another program").
Outcome LinkName(const Place& place, const std::string& existing,
                 const std::string& new_name, std::string* reason);

// Swaps what the two names hold, in one step.
Outcome ExchangeNames(const Place& place, const std::string& first,
                      const std::string& second, std::string* reason);

// Renames from to to in one step, replacing what to holds (a file, never a
// directory). Where kRenamesReplace does not hold (DOS), it only renames: a
// to that holds a file fails it, with the system's reason.
bool RenameReplacing(const Place& place, const std::string& from,
                     const std::string& to, std::string* reason);

// Whether the file that name holds may be replaced by a rename (on DOS,
// renamed aside and removed), as far as the host can tell without trying:
// false, with the reason, for what the system would refuse for certain (a
// read-only file on Windows and DOS, and on Windows a file that another
// program holds open in a way no rename can pass: "is open in another
// program"; on POSIX, an entry of a sticky directory that this process may
// not remove: "Operation not permitted").
bool MayReplace(const Place& place, const std::string& name,
                std::string* reason);

// Removes the name; the file goes once it has no name and is not open.
bool DeleteName(const Place& place, const std::string& name,
                std::string* reason);

// Makes the directory's entries durable: names made, replaced and removed
// there survive a crash once this returns true.
bool SyncDirectory(const Place& place, std::string* reason);

// ---------------------------------------------------------------- locks

enum class LockState {
  kHeld,         // held until the handle is closed or lenx ends
  kBusy,         // another process holds it
  kUnavailable,  // no such lock here (a file system without locks)
};

// Takes lenx's lock on the place's directory, without waiting; a held lock
// keeps every other lenx run out of the directory until this one ends.
LockState TryLockDirectory(const Place& place);

// Lets go of the lock TryLockDirectory took, so that runs on other files of
// the directory may go on; nothing when it holds none.
void UnlockDirectory(const Place& place);

// Takes lenx's lock on the open file, without waiting. Hosts that lock
// directories for every run may answer kUnavailable.
LockState TryLockFile(Handle file);

// Opens name in the place only to hold a lock by or to look at: read-only,
// never following a link, never waiting on a FIFO. kNoHandle for anything
// that is not a regular file, or cannot be opened: to the caller that only
// means there is nothing to hold, so no reason is given.
Handle OpenToLock(const Place& place, const std::string& name,
                  FileFacts* facts);

// ---------------------------------------------------------------- files

// Opens the existing regular file at the place for reading (never writing:
// no writer of lenx's own may be counted as another program's), without
// following a link and without waiting on a FIFO, and fills facts from the
// open file. kNoHandle when it is missing or not a regular file (a
// directory, FIFO, socket, device such as NUL or CON), or, on Windows, when
// another program has it open in a way that would stop the names from
// being switched. Where the system can tell (POSIX leases), the facts are
// read while no other program has the file open for writing, or
// open_for_writing says that one had.
Handle OpenExisting(const Place& place, FileFacts* facts, std::string* reason);

// Whether this process could open the file at the place for writing: false
// for a read-only file, a read-only file system, a file without write
// permission for this user.
bool MayWrite(const Place& place, std::string* reason);

// Whether this process may make, rename and remove names in the place's
// directory (POSIX: write and search permission on it), the place's own
// name among them; false with the reason otherwise. On POSIX a sticky
// directory (such as /tmp) lets only the owner of the directory or of the
// entry, or a process with CAP_FOWNER, rename the entry: anyone else is
// refused with the system's "Operation not permitted".
bool MayChangeNames(const Place& place, std::string* reason);

// Whether another program has the open file open for writing.
enum class Writers { kNone, kSome, kUnknown };

// Keeps every other program from opening the open file for writing, until
// lenx ends: kNone once it does, kSome when a program has
// it open for writing already, kUnknown where the system cannot (no leases
// on this file system or host, a file of another user's). A program that
// then asks to open the file waits, and is noted for WriterWaiting.
Writers HoldOffWriters(Handle file);
// Whether a program has asked to open the file for writing since
// HoldOffWriters held them off.
bool WriterWaiting(Handle file);

// The open file's facts now; what OpenExisting alone finds out
// (has_capabilities, append_only, no_extended_attributes, open_for_writing)
// stays as it found it.
bool Measure(Handle file, FileFacts* facts, std::string* reason);

// Creates a new file in the place's directory that has no name, open for
// reading and writing (a clone of blocks within the file needs both) and
// private to this user. kUnsupported where the file system cannot make one.
Outcome CreateUnnamed(const Place& place, Handle* file, std::string* reason);

// Creates name in the place as a new file, open for reading and writing and
// private to this user; fails on any name that exists already, a link
// included. On DOS the new file has the hidden and system attributes of the
// place's own file from the first, by which it is known should the run be
// stopped.
Handle CreateNamed(const Place& place, const std::string& name,
                   std::string* reason);

// Gives a file made by CreateUnnamed its first name, never replacing what
// the name holds.
bool GiveName(const Place& place, Handle file, const std::string& name,
              std::string* reason);

// Gives the file this owner and group. Only a privileged process may give
// a file away; anyone else fails with the system's refusal.
bool SetOwner(Handle file, std::uint32_t owner, std::uint32_t group,
              std::string* reason);

// Gives the file exactly these permission bits (POSIX), or read-only,
// hidden and system attributes (Windows, DOS): FileFacts'
// permissions_or_attributes.
bool SetPermissions(Handle file, std::uint32_t permissions,
                    std::string* reason);

// Copies every extended attribute and access list of from that this
// process can read to to, leaving out the labels the system's security
// policy assigns by itself and the capabilities. True when there were none.
bool CopyAttributes(Handle from, Handle to, std::string* reason);

// Copies from's capabilities to to; a write to a file clears them, so this
// comes after the last byte. True when from has none.
bool CopyCapabilities(Handle from, Handle to, std::string* reason);

// Makes the file's bytes and facts durable.
bool Sync(Handle file, std::string* reason);

// Closes the file; false when closing reported a failure.
bool Close(Handle file, std::string* reason);

// ---------------------------------------------------------------- data

// Reads up to size bytes from offset bytes past the start of the file into
// buffer; *delivered is 0 at the end of the file. A read cut short by a
// signal that asks lenx to stop fails.
bool ReadAt(Handle file, std::int64_t offset, char* buffer, std::size_t size,
            std::size_t* delivered, std::string* reason);

// How a write went. A disk or a quota that is full is told apart from any
// other failure, since room can be made for it; both say why.
enum class Written {
  kDone,
  kNoRoom,  // POSIX ENOSPC or EDQUOT; Windows ERROR_DISK_FULL and the like
  kFailed,
};

// Writes all size bytes at offset bytes past the start of the file.
Written WriteAt(Handle file, std::int64_t offset, const char* bytes,
                std::size_t size, std::string* reason);

// Sets the file's length; bytes past the old end read as zeros where
// kHolesReadAsZeros holds.
Written SetLength(Handle file, std::int64_t length, std::string* reason);

// How many more bytes this process may put on the file system that holds
// the place's directory (POSIX: the blocks free to unprivileged users;
// Windows: the bytes free to this user, within a quota). false when the
// system cannot say; DOS never says.
bool FreeSpace(const Place& place, std::int64_t* bytes, std::string* reason);

// Where the file's bytes of data lie, so that a copy can leave its holes
// unwritten. *data is where the first data at or after offset begins, or -1
// when there is none up to the end; *hole is where the first hole at or
// after offset begins, the file's end counting as one. Hosts whose files
// have no holes answer offset and the largest length.
bool FindData(Handle file, std::int64_t offset, std::int64_t* data,
              std::string* reason);
bool FindHole(Handle file, std::int64_t offset, std::int64_t* hole,
              std::string* reason);

// Asked once, of the file's directory, for the new file too: the two are on
// the same file system.
bool StorageOf(Handle directory, StorageFacts* facts, std::string* reason);

// How a copy that the system made on lenx's behalf went.
enum class KernelCopy {
  kCopied,  // at least one byte was copied; *copied says how many
  kEnded,   // the source has no byte at source_offset; nothing was copied
  // The system cannot copy between these two files itself (no such call,
  // a file system or a pair of file systems that do not support it, a
  // sandbox that forbids it); nothing was copied, and reading and writing
  // are expected to work instead.
  kRefused,
  kNoRoom,  // the disk or the quota is full
  kFailed,  // an I/O error, a file too large...
};
// The last three say why.

// Has the system copy up to count bytes of source, from source_offset, to
// destination at destination_offset, without the bytes passing through
// lenx; where the file system can, it shares the blocks between the two
// files instead. One system call's worth: a call may copy fewer bytes than
// asked, and the caller calls again for the rest. A call interrupted before
// it copied anything is repeated. Hosts without such a call report
// kRefused.
KernelCopy CopyInKernel(Handle source, std::int64_t source_offset,
                        Handle destination, std::int64_t destination_offset,
                        std::int64_t count, std::int64_t* copied,
                        std::string* reason);

// How a sharing of blocks within one file went.
enum class Sharing {
  kShared,  // the whole range now shares the blocks of the source range
  // The system cannot share blocks here (no such call, a file system that
  // shares none, offsets it cannot share between, a sandbox that forbids
  // it); nothing changed, and writing the bytes is expected to work instead.
  kRefused,
  kNoRoom,  // the disk or the quota is full
  kFailed,  // an I/O error, a file too large...
};
// The last three say why.

// Has the file system make the count bytes of file from destination_offset
// on share the blocks that hold the count bytes from source_offset on, so
// that they read the same without being written again: one system call's
// worth, all or nothing. The offsets and count lie on the file system's
// block boundaries, the source range lies within the file, and the two do
// not overlap; the file grows to the end of the destination range when that
// is past its end. A call interrupted before it shared anything is repeated.
// Hosts without such a call report kRefused.
Sharing CloneRange(Handle file, std::int64_t source_offset,
                   std::int64_t destination_offset, std::int64_t count,
                   std::string* reason);

}  // namespace lenx

#endif  // LENX_HOST_H_
