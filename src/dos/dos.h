// The DOS services lenx's DOS build uses, each one int 21h call (or two)
// with its result said in C++ terms. A call that fails keeps DOS's error
// code for LastError(); a call that succeeds leaves it alone.
//
// The data lives in one 64 KiB segment, DS, ES and SS all, so a pointer is
// an offset in it, which is what DOS takes in DX, SI and DI; the code has a
// segment of its own.
#ifndef LENX_DOS_DOS_H_
#define LENX_DOS_DOS_H_

#include <cstdint>
#include <optional>

namespace lenx::dos {

// What the call in start.S loads before int 21h and stores back after it.
// The layout is start.S's.
struct Registers {
  std::uint16_t ax = 0;
  std::uint16_t bx = 0;
  std::uint16_t cx = 0;
  std::uint16_t dx = 0;
  std::uint16_t si = 0;
  std::uint16_t di = 0;
  std::uint16_t flags = 0;  // as int 21h left them; bit 0 is the carry

  bool Failed() const { return (flags & 1u) != 0; }
};

// Calls int 21h with registers. Returns false, keeping AX as LastError(),
// when DOS set the carry flag.
bool Call(Registers& registers);

// As Call, with DS the given segment during the call: for a buffer outside
// the program's segment, at DX there.
bool CallWithDataSegment(Registers& registers, std::uint16_t segment);

using Handle = std::uint16_t;
inline constexpr Handle kStandardInput = 0;
inline constexpr Handle kStandardOutput = 1;
inline constexpr Handle kStandardError = 2;

// DOS error codes that lenx tells apart.
inline constexpr std::uint16_t kFileNotFound = 2;
inline constexpr std::uint16_t kPathNotFound = 3;
inline constexpr std::uint16_t kAccessDenied = 5;
inline constexpr std::uint16_t kNoMoreFiles = 18;
inline constexpr std::uint16_t kFileExists = 80;

// The error code of the last call that failed, 0 before any did.
std::uint16_t LastError();

// DOS's meaning of an error code, in lower case ("access denied"); a code it
// does not know reads "DOS error N".
const char* ErrorText(std::uint16_t code);

// File attributes (CX of create, get and set attributes).
inline constexpr std::uint16_t kReadOnly = 0x01;
inline constexpr std::uint16_t kHidden = 0x02;
inline constexpr std::uint16_t kSystem = 0x04;
inline constexpr std::uint16_t kDirectory = 0x10;
inline constexpr std::uint16_t kArchive = 0x20;

enum class Access : std::uint8_t { kRead = 0, kWrite = 1, kReadWrite = 2 };

// AH=3Dh: opens an existing file. A read-only file (attribute) cannot be
// opened for writing: access denied.
std::optional<Handle> Open(const char* path, Access access);

// AH=5Bh: creates a file that does not exist yet, open for reading and
// writing; fails with kFileExists when the name is taken.
std::optional<Handle> CreateNew(const char* path, std::uint16_t attributes = 0);

// AH=3Ch: creates a file, or empties the one that has the name.
std::optional<Handle> CreateOrTruncate(const char* path,
                                       std::uint16_t attributes = 0);

// AH=3Fh: reads up to count bytes; 0 at the end of the file.
std::optional<std::uint16_t> Read(Handle handle, void* buffer,
                                  std::uint16_t count);

// AH=40h: writes count bytes and returns how many DOS wrote, which is fewer
// only when the disk is full. A count of 0 writes nothing and does not call
// DOS, since a write of 0 bytes there cuts the file at its position.
std::optional<std::uint16_t> Write(Handle handle, const void* buffer,
                                   std::uint16_t count);

// AH=3Fh and AH=40h on count bytes at offset 0 of another segment.
std::optional<std::uint16_t> ReadFar(Handle handle, std::uint16_t segment,
                                     std::uint16_t count);
std::optional<std::uint16_t> WriteFar(Handle handle, std::uint16_t segment,
                                      std::uint16_t count);

// AH=48h: a block of DOS memory of paragraphs (16 bytes each), and its
// segment. The start-up has given back what the program does not use.
std::optional<std::uint16_t> AllocateMemory(std::uint16_t paragraphs);

// AH=3Eh.
bool Close(Handle handle);

// AH=68h: writes out what DOS holds of the file and updates its directory
// entry, so that the file on the disk is as written (DOS 3.3 and later).
bool Commit(Handle handle);

// AH=41h.
bool Delete(const char* path);

// AH=56h: renames or moves a file within one drive; fails (access denied)
// when to exists, never replacing it.
bool Rename(const char* from, const char* to);

enum class Origin : std::uint8_t { kStart = 0, kCurrent = 1, kEnd = 2 };

// AH=42h: moves the file's position and returns the new one. DOS takes the
// distance as 32 bits, signed from the position or the end, unsigned from
// the start, so that FAT32's files of up to 4 GiB-1 are reached.
std::optional<std::uint32_t> Seek(Handle handle, std::uint32_t distance,
                                  Origin origin);

// The file's length from its handle: a seek to the end and back to where the
// position was.
std::optional<std::uint32_t> Length(Handle handle);

// AX=4300h and 4301h.
std::optional<std::uint16_t> Attributes(const char* path);
bool SetAttributes(const char* path, std::uint16_t attributes);

// AH=36h: the free bytes on a drive (0 the current one, 1 A:, 2 B:, ...).
std::optional<std::uint32_t> FreeSpace(std::uint8_t drive);

// AH=45h: a second handle for the same open file.
std::optional<Handle> Duplicate(Handle handle);

// AX=4400h: the handle's device information word; bit 7 set for a device
// (CON, NUL, PRN...), clear for a file.
std::optional<std::uint16_t> DeviceInformation(Handle handle);
inline constexpr std::uint16_t kIsDevice = 0x80;

// What AH=4Eh finds of a directory entry (the DTA's last 22 bytes).
struct FoundEntry {
  std::uint8_t attributes;
  std::uint16_t time;
  std::uint16_t date;
  std::uint32_t size;
  char name[13];  // 8.3, with its dot, NUL-ended
};
inline constexpr std::uint16_t kVolumeLabel = 0x08;

// AH=4Eh: the first entry that path (which may hold wildcards) matches,
// hidden, system and directory entries included; fails with kFileNotFound
// or kNoMoreFiles when there is none.
std::optional<FoundEntry> FindFirst(const char* path);

// AH=60h: the full path DOS would use for path, drive and all, in capitals,
// each name cut to 8.3 ("C:\DIR\FILE.TXT"); the file need not exist.
// At most 127 bytes and the NUL.
bool FullPath(const char* path, char (&full)[128]);

// AH=0Dh: writes out every buffer DOS holds for every disk, directories
// included.
void FlushBuffers();

// AH=2Ch: the time of day in hundredths of a second since midnight, in the
// steps of the clock's tick (about 5.5 hundredths).
std::uint32_t HundredthsSinceMidnight();

// AH=4Ch: ends the program with errorlevel status. DOS closes the handles
// still open and gives back the interrupt vectors it keeps in the program
// segment prefix (int 22h to 24h).
[[noreturn]] void Exit(std::uint8_t status);

// Points int 23h (Ctrl+C, Ctrl+Break) at a handler that only notes the
// break for BreakSeen() and lets DOS go on, so that the program ends the
// way it chooses instead of where DOS happened to notice the keys.
void NoteBreaks();
bool BreakSeen();

// Points int 24h at a handler that makes the call that met a critical error
// (a write-protected or missing disk) fail, instead of DOS asking "Abort,
// Retry, Fail?" of a batch file that nobody watches.
void FailCriticalErrors();

// Writes text, up to its NUL, to a handle, ignoring the result: for the
// runtime's own last words.
void WriteText(Handle handle, const char* text);

}  // namespace lenx::dos

#endif  // LENX_DOS_DOS_H_
