// What lenx needs from the system it runs on, said in lenx's terms.
//
// Each host (host_posix.cc, host_windows.cc) implements these with its own
// calls; the driver and the rewriter include only this header and the C++
// library.
// Every function reports what happened and decides nothing: which refusal
// or status follows is the caller's business. A function that fails leaves
// its reason for LastFailure().
#ifndef LENX_HOST_H_
#define LENX_HOST_H_

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lenx {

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
  // owner and group. Windows: the read-only, hidden and system attributes in
  // permissions.
  std::uint32_t permissions = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;

  bool IsSameFileAs(const FileFacts& other) const {
    return volume == other.volume && index == other.index;
  }
};

// The command line's words, the program's own name first. Names are UTF-8
// on Windows, taken from the UTF-16 command line so that none is bent to fit
// a code page, and every host function takes them back in that form; on
// POSIX they are argv's bytes as they came.
std::vector<std::string> CommandLine(int argc, char** argv);

// Called first of all. Makes the process safe to run from any script:
// standard input, output and error that were closed are opened on the null
// device (so no file lenx opens can take their numbers), neither a console
// whose reader has gone nor a file size limit ends the process, and SIGINT,
// SIGTERM and SIGHUP (or the host's equivalents) are noted for
// InterruptingSignal() instead of ending the process at once.
void PrepareProcess();

// The signal that asked lenx to stop since PrepareProcess(), or 0.
int InterruptingSignal();

// Ends the process the way signal_number would have ended it, so that the
// shell sees an interruption rather than an exit status.
[[noreturn]] void EndAsInterrupted(int signal_number);

// Why the most recent failing host call failed: the system's own text for
// its error ("No such file or directory"), or a plain phrase where the
// system reported none ("not a regular file"). Take it before calling the
// host again.
std::string LastFailure();

// Writes the bytes straight to standard output, unbuffered, retrying short
// writes. On Windows the text (UTF-8) goes out in the console's output code
// page, a character that page lacks shown as '?'; the same holds for
// WriteErrorLine. Failures are not reported: the console has nowhere to complain to,
// and a console that has gone must never stop a rewrite.
void WriteConsole(std::string_view bytes);

// Writes text and this host's line end (LF, or CR LF on Windows) to
// standard error, unbuffered.
// Failures are ignored, as for the console.
void WriteErrorLine(std::string_view text);

// The file that path leads to: path itself unless its last part is a
// symbolic link, else where the links lead, the last part of the result not
// being a link. A link's relative target counts from the link's directory.
// Returns nullopt when the links cannot be followed: a loop, a name too
// long, a link that leads nowhere, or one that the system would not follow
// for this user (a link planted in a shared directory, with
// fs.protected_symlinks).
// On Windows it is the long name instead where path uses a short (8.3)
// name, so that the file keeps its long name; a symbolic link or junction is
// not followed there, and the opens below refuse it.
std::optional<std::string> FollowLinks(const std::string& path);

// Takes lenx's advisory lock on the directory that holds path, which every
// lenx run on a file there takes before it looks at the file and keeps until
// it ends, so that two runs on one file never interleave. Waits a few
// seconds for a lock that another run holds. (POSIX: flock on the
// directory. Windows: a named mutex for the directory's volume serial number
// and file index.) Returns true when the lock is
// held, and also when the file system has no such locks (lenx then goes on
// without one); false when another run kept it the whole time, or when a
// signal asked lenx to stop while it waited.
bool LockDirectoryOf(const std::string& path);

// Opens an existing regular file for reading and writing (as "r+b" does),
// without following a symbolic link in its last part, and fills facts from
// the open file. Returns nullptr when the file is missing, cannot be opened
// for update (read-only), or is not a regular file (a directory, FIFO,
// device such as NUL or CON, or socket); opening never blocks, so a FIFO
// without a writer cannot hang lenx.
//
// On POSIX the open file is also locked, until lenx ends, once no run holds
// a lock on backup (a run's backup being the file it is rewriting), and
// facts are measured after that. This keeps runs apart where the directory
// cannot be locked (one that lenx may write but not read); a lock that is
// taken is waited for as LockDirectoryOf waits, then nullptr. A file system
// without locks goes on without them. Windows needs none of this: its
// directory lock asks no right to the directory.
std::FILE* OpenForUpdate(const char* path, const char* backup,
                         FileFacts* facts);

// Takes lenx's lock on the old backup that is about to be deleted, which
// held describes, and keeps it until lenx ends. False, with nothing locked,
// when another run holds it (the backup is then that run's file, renamed a
// moment ago: another file of the same backup name) or the name now holds
// another file. A backup that cannot be opened or locked is no other run's,
// and gives true. (Windows: always true; the directory's mutex suffices.)
bool LockOldBackup(const char* backup, const FileFacts& held);

// What the name holds now, without following a symbolic link.
enum class NameState {
  kFree,     // nothing has this name
  kTaken,    // something has it; facts describe it
  kUnknown,  // the system could not say (a name too long, an I/O error),
             // or, on Windows, the name is only another file's short name
};
NameState LookUpName(const char* path, FileFacts* facts);

// Sets the stream's position to offset bytes from the start of the file, in
// 64 bits. Returns false when the seek failed.
bool SeekFromStart(std::FILE* file, std::int64_t offset);

// How a copy that the system made on lenx's behalf went.
enum class KernelCopy {
  kCopied,   // at least one byte was copied; *copied says how many
  kEnded,    // the source has no byte at source_offset; nothing was copied
  // The system cannot copy between these two files itself (no such call,
  // a file system or a pair of file systems that do not support it, a
  // sandbox that forbids it); nothing was copied, and reading and writing
  // are expected to work instead.
  kRefused,
  kFailed,   // an I/O error, a full disk or quota, a file too large...
};

// Has the system copy up to count bytes of source, from source_offset bytes
// past its start, to destination at destination's position, without the
// bytes passing through lenx; where the file system can, it shares the
// blocks between the two files instead of copying them. One system call's
// worth: a call may copy fewer bytes than asked, and the caller calls again
// for the rest. A call interrupted before it copied anything is repeated.
// Writes out destination's buffered bytes first, and leaves destination
// positioned just past what was copied, ready for more writes; the source
// stream's own position does not move. The Windows host has no such copy and
// always reports kRefused.
KernelCopy CopyInKernel(std::FILE* source, std::int64_t source_offset,
                        std::FILE* destination, std::int64_t count,
                        std::int64_t* copied);

// Where the file's own name begins in path: just past the last directory
// separator of this host ('/'; on Windows also '\\' and a drive's ':'), or 0
// when there is none.
std::size_t FileNameStart(std::string_view path);

// Deletes the file by name. Returns true on success; false when there was
// nothing to delete or it could not be deleted.
bool DeleteFile(const char* path);

// Renames from to to, never replacing an existing file: when to exists the
// rename fails. Returns true on success.
bool RenameNoReplace(const char* from, const char* to);

// Renames from to to in one step, replacing what to names. Used only to put
// a backup back over lenx's own unfinished file. Returns true on success.
bool RenameReplacing(const char* from, const char* to);

// Opens an existing regular file for reading only (as "rb" does), without
// following a symbolic link in its last part and without waiting on a FIFO,
// and fills facts from the open file. nullptr on failure, and for anything
// that is not a regular file.
std::FILE* OpenForReading(const char* path, FileFacts* facts);

// Creates path as a new file, open for reading and writing as "w+b" opens
// it, and returns a stream that lenx only writes to (on POSIX the stream is
// write-only, so that a seek never reads back what was written); a
// name that exists already, a symbolic link included, makes it fail, so
// nothing is ever written through a name that someone else took. The new
// file gets what like keeps, as far as the host and lenx's privileges allow:
// on POSIX the owner and group (when permitted), and it stays private until
// FinishNew; on Windows the read-only, hidden and system attributes. made
// describes the new file. nullptr on failure.
std::FILE* CreateNew(const char* path, const FileFacts& like, FileFacts* made);

// Gives the new file, once all of it is written, exactly the permission bits
// that like has (POSIX; nothing is left to do on Windows). A failure leaves
// the file private, the safe side, and is not reported.
void FinishNew(std::FILE* file, const FileFacts& like);

// Writes text and this host's line end (LF, or CR LF on Windows) to
// standard output, unbuffered. Failures are ignored, as for the console.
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

}  // namespace lenx

#endif  // LENX_HOST_H_
