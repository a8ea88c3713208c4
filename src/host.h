// What lenx needs from the system it runs on, said in lenx's terms.
//
// Each host (host_posix.cc, host_windows.cc) implements these with its own
// calls; the driver and the rewriter include only this header and the C++
// library.
// Every function reports what happened and decides nothing: which refusal
// or status follows is the caller's business.
#ifndef LENX_HOST_H_
#define LENX_HOST_H_

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace lenx {

// Writes the bytes straight to standard output, unbuffered, retrying short
// writes. Failures are not reported: the console has nowhere to complain to.
void WriteConsole(std::string_view bytes);

// Opens an existing regular file for reading and writing (as "r+b" does).
// Returns nullptr when the file is missing or cannot be opened for update
// (read-only), and also when the name is not a regular file (a directory,
// FIFO, device such as NUL or CON, or socket); opening never blocks, so a FIFO
// without a writer cannot hang lenx.
std::FILE* OpenForUpdate(const char* path);

// Returns the length in bytes of the open file, taken from its handle in 64
// bits; the stream's position is left where it was. Returns -1 on failure.
std::int64_t FileLength(std::FILE* file);

// Sets the stream's position to offset bytes from the start of the file, in
// 64 bits. Returns false when the seek failed.
bool SeekFromStart(std::FILE* file, std::int64_t offset);

// Where the file's own name begins in path: just past the last directory
// separator of this host ('/'; on Windows also '\\' and a drive's ':'), or 0
// when there is none.
std::size_t FileNameStart(std::string_view path);

// Returns true when both names exist and are the same file (the same device
// and inode, or the host's equivalent), whatever their spelling.
bool NameTheSameFile(const char* first, const char* second);

// Deletes the file by name. Returns true on success; false when there was
// nothing to delete or it could not be deleted.
bool DeleteFile(const char* path);

// Renames from to to, never replacing an existing file: when to exists the
// rename fails. Returns true on success.
bool RenameNoReplace(const char* from, const char* to);

// Opens an existing file for reading only (as "rb" does). nullptr on failure.
std::FILE* OpenForReading(const char* path);

// Creates path anew, or empties it, for reading and writing (as "w+b" does),
// with the same permissions as the open file permissions_from, as far as the
// host keeps them with the file: on POSIX the permission bits, so that
// rewriting a private file never lets anyone else read it; on Windows the
// read-only, hidden and system attributes. nullptr on failure.
std::FILE* CreateAnew(const char* path, std::FILE* permissions_from);

// Copies every byte from source to destination one byte at a time until
// source reports end of file. Returns false when a read or a write failed.
bool CopyByteByByte(std::FILE* source, std::FILE* destination);

// Writes count copies of byte to destination one byte at a time. Returns
// false when a write failed.
bool WriteByteRepeatedly(std::FILE* destination, unsigned char byte,
                         std::int64_t count);

}  // namespace lenx

#endif  // LENX_HOST_H_
