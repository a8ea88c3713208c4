/*
 * Wraps the DOS services of interrupt 21h in typed functions. A wrapper fills a Registers, sends
 * it through Call or, when the buffer or handler lies in another segment, through
 * CallWithDataSegment, and reads the result from the same registers. Those two turn DOS's failure
 * report into false and keep its code in last_error, which LastError returns and ErrorText puts
 * into words. Two vectors are also pointed at handlers of the program, for breaks and for critical
 * errors.
 */
#include "dos.h"

#include "runtime.h"

#include <cstdint>
#include <cstring>

extern "C" {
void lenx_dos_int21(lenx::dos::Registers* registers);
void lenx_dos_int21_far(lenx::dos::Registers* registers, std::uint32_t segment);
void lenx_dos_on_break();
void lenx_dos_on_critical_error();
extern volatile std::uint8_t lenx_dos_break_seen;
}

namespace lenx::dos {
namespace {

// Set only by a failure and never cleared by a success, so it means something only after a call
// that failed, and the next failure overwrites it. Read it before any cleanup that may itself
// fail.
std::uint16_t last_error = 0;

// An address in the program's segment, as DOS takes it.
std::uint16_t Offset(const void* pointer) {
  // The cast keeps the low 16 bits: DOS finds the object only if DS (or ES) holds the segment that
  // the offset belongs to.
  return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

// Open and both creates differ only in AX and CX; CX carries the attributes of a new file and is 0
// for a plain open.
std::optional<Handle> OpenWith(std::uint16_t ax, std::uint16_t cx,
                               const char* path) {
  Registers r;
  r.ax = ax;
  r.cx = cx;
  r.dx = Offset(path);
  if (!Call(r)) return std::nullopt;
  return r.ax;
}

bool CallWithHandle(std::uint16_t ax, Handle handle) {
  Registers r;
  r.ax = ax;
  r.bx = handle;
  return Call(r);
}

// The handler is code, at DS:DX for the call: DS is the code's segment.
void PointVector(std::uint8_t number, void (*handler)()) {
  std::uint16_t code;
  asm("movw %%cs, %0" : "=r"(code));
  Registers r;
  // AH is the function and AL the vector: for vector 23h, AX is 2523h.
  r.ax = static_cast<std::uint16_t>(0x2500u | number);
  r.dx = Offset(reinterpret_cast<const void*>(handler));
  (void)CallWithDataSegment(r, code);  // AH=25h reports nothing
}

// DOS's own names for its error codes, as its manuals give them.
struct ErrorName {
  std::uint16_t code;
  const char* text;
};
// ErrorText searches this from the start, so the order is free; a code without an entry is shown
// as a number.
constexpr ErrorName kErrorNames[] = {
    {1, "function not supported"},
    {kFileNotFound, "file not found"},
    {kPathNotFound, "path not found"},
    {4, "too many open files"},
    {kAccessDenied, "access denied"},
    {6, "invalid handle"},
    {8, "not enough memory"},
    {15, "invalid drive"},
    {16, "cannot remove the current directory"},
    {17, "not the same drive"},
    {19, "disk write-protected"},
    {21, "drive not ready"},
    {23, "data error"},
    {25, "seek error"},
    {26, "unknown media type"},
    {27, "sector not found"},
    {29, "write fault"},
    {30, "read fault"},
    {31, "general failure"},
    {32, "sharing violation"},
    {33, "lock violation"},
    {34, "invalid disk change"},
    {kNoMoreFiles, "no more files"},
    {kFileExists, "file exists"},
    {82, "cannot make directory entry"},
    {83, "failed on a critical error"},
};

}  // namespace

// The registers come back changed, holding the results or, after a failure, the error code in AX,
// so a second call must set its inputs afresh.
bool Call(Registers& registers) {
  lenx_dos_int21(&registers);
  if (registers.Failed()) {
    last_error = registers.ax;
    return false;
  }
  return true;
}

bool CallWithDataSegment(Registers& registers, std::uint16_t segment) {
  lenx_dos_int21_far(&registers, segment);
  if (registers.Failed()) {
    last_error = registers.ax;
    return false;
  }
  return true;
}

std::uint16_t LastError() { return last_error; }

const char* ErrorText(std::uint16_t code) {
  for (const ErrorName& name : kErrorNames) {
    if (name.code == code) return name.text;
  }
  // Static, so the text outlives the call, but the next code without a name overwrites it. The
  // five zeros leave room for the largest code, 65535.
  static char unknown[] = "DOS error 00000";
  char* end = unknown + sizeof unknown - 1;
  char* digit = end;
  // The digits are written backward from the final NUL, and a code of 0 still gets one digit. For
  // 123 they land at indexes 12 to 14 and are then moved, with the NUL, to index 10: "DOS error
  // 123".
  do {
    *--digit = static_cast<char>('0' + code % 10);
    code = static_cast<std::uint16_t>(code / 10);
  } while (code != 0);
  std::memmove(unknown + 10, digit, static_cast<std::size_t>(end - digit) + 1);
  return unknown;
}

std::optional<Handle> Open(const char* path, Access access) {
  return OpenWith(
      static_cast<std::uint16_t>(0x3D00u | static_cast<std::uint8_t>(access)),
      0, path);
}

std::optional<Handle> CreateNew(const char* path, std::uint16_t attributes) {
  return OpenWith(0x5B00, attributes, path);
}

std::optional<Handle> CreateOrTruncate(const char* path,
                                       std::uint16_t attributes) {
  return OpenWith(0x3C00, attributes, path);
}

std::optional<std::uint16_t> Read(Handle handle, void* buffer,
                                  std::uint16_t count) {
  Registers r;
  r.ax = 0x3F00;
  r.bx = handle;
  r.cx = count;
  r.dx = Offset(buffer);
  if (!Call(r)) return std::nullopt;
  return r.ax;
}

// A full disk is no failure to DOS: it returns a count smaller than the one asked for, so the
// caller must compare the two.
std::optional<std::uint16_t> Write(Handle handle, const void* buffer,
                                   std::uint16_t count) {
  // For CX=0, AH=40h sets the file's length to the current position, so an empty write is answered
  // without asking DOS.
  if (count == 0) return 0;
  Registers r;
  r.ax = 0x4000;
  r.bx = handle;
  r.cx = count;
  r.dx = Offset(buffer);
  if (!Call(r)) return std::nullopt;
  return r.ax;
}

std::optional<std::uint16_t> ReadFar(Handle handle, std::uint16_t segment,
                                     std::uint16_t count) {
  Registers r;
  r.ax = 0x3F00;
  r.bx = handle;
  r.cx = count;
  if (!CallWithDataSegment(r, segment)) return std::nullopt;
  return r.ax;
}

std::optional<std::uint16_t> WriteFar(Handle handle, std::uint16_t segment,
                                      std::uint16_t count) {
  if (count == 0) return 0;  // a write of 0 bytes would cut the file
  Registers r;
  r.ax = 0x4000;
  r.bx = handle;
  r.cx = count;
  if (!CallWithDataSegment(r, segment)) return std::nullopt;
  return r.ax;
}

// A paragraph is 16 bytes, so 1000h of them are 64 KiB. The result is a segment, as ReadFar and
// WriteFar take it, not a pointer.
std::optional<std::uint16_t> AllocateMemory(std::uint16_t paragraphs) {
  Registers r;
  r.ax = 0x4800;
  r.bx = paragraphs;
  if (!Call(r)) return std::nullopt;
  return r.ax;
}

bool Close(Handle handle) { return CallWithHandle(0x3E00, handle); }

bool Commit(Handle handle) { return CallWithHandle(0x6800, handle); }

bool Delete(const char* path) {
  Registers r;
  r.ax = 0x4100;
  r.dx = Offset(path);
  return Call(r);
}

bool Rename(const char* from, const char* to) {
  Registers r;
  r.ax = 0x5600;
  r.dx = Offset(from);
  r.di = Offset(to);  // ES:DI, and ES is the program's segment
  return Call(r);
}

std::optional<std::uint32_t> Seek(Handle handle, std::uint32_t distance,
                                  Origin origin) {
  Registers r;
  r.ax =
      static_cast<std::uint16_t>(0x4200u | static_cast<std::uint8_t>(origin));
  r.bx = handle;
  // The distance travels in CX:DX and the new position returns in DX:AX: 12345h goes out as CX=1,
  // DX=2345h.
  r.cx = static_cast<std::uint16_t>(distance >> 16);
  r.dx = static_cast<std::uint16_t>(distance);
  if (!Call(r)) return std::nullopt;
  return (static_cast<std::uint32_t>(r.dx) << 16) | r.ax;
}

// The length is the position that a seek to the end reports. The old position is read first and
// restored last; if it can't be restored, the length is withheld, because the handle is no longer
// where the caller left it.
std::optional<std::uint32_t> Length(Handle handle) {
  const std::optional<std::uint32_t> here = Seek(handle, 0, Origin::kCurrent);
  if (!here) return std::nullopt;
  const std::optional<std::uint32_t> end = Seek(handle, 0, Origin::kEnd);
  if (!end) return std::nullopt;
  if (!Seek(handle, *here, Origin::kStart)) {
    return std::nullopt;
  }
  return end;
}

std::optional<std::uint16_t> Attributes(const char* path) {
  Registers r;
  r.ax = 0x4300;
  r.dx = Offset(path);
  if (!Call(r)) return std::nullopt;
  return r.cx;
}

bool SetAttributes(const char* path, std::uint16_t attributes) {
  Registers r;
  r.ax = 0x4301;
  r.cx = attributes;
  r.dx = Offset(path);
  return Call(r);
}

// Drive 0 is the current one and 1 is A:. With 4 sectors of 512 bytes per cluster and 1000 free
// clusters, the result is 2,048,000.
std::optional<std::uint32_t> FreeSpace(std::uint8_t drive) {
  Registers r;
  r.ax = 0x3600;
  r.dx = drive;
  lenx_dos_int21(&r);
  // This call reports an invalid drive with AX=FFFFh, not with the carry.
  if (r.ax == 0xFFFF) {
    // Call is bypassed here, so the code for "invalid drive" is recorded by hand to keep LastError
    // true.
    last_error = 15;
    return std::nullopt;
  }
  // AX sectors per cluster, BX free clusters, CX bytes per sector.
  return static_cast<std::uint32_t>(r.ax) * r.cx * r.bx;
}

// Both handles share one file position, so a seek or read through either moves the other.
std::optional<Handle> Duplicate(Handle handle) {
  Registers r;
  r.ax = 0x4500;
  r.bx = handle;
  if (!Call(r)) return std::nullopt;
  return r.ax;
}

std::optional<std::uint16_t> DeviceInformation(Handle handle) {
  Registers r;
  r.ax = 0x4400;
  r.bx = handle;
  if (!Call(r)) return std::nullopt;
  return r.dx;
}

std::optional<FoundEntry> FindFirst(const char* path) {
  // The disk transfer area that the search fills; this program has no other
  // use for one.
  static unsigned char area[43];
  Registers r;
  r.ax = 0x1A00;
  r.dx = Offset(area);
  (void)Call(r);  // AH=1Ah reports nothing
  // Starts from fresh registers, so that nothing from setting the transfer area reaches the
  // search.
  r = Registers();
  r.ax = 0x4E00;
  // These attributes widen the search: ordinary files match anyway, and hidden files, system files
  // and directories match as well.
  r.cx = kHidden | kSystem | kDirectory;
  r.dx = Offset(path);
  if (!Call(r)) return std::nullopt;
  FoundEntry found;
  found.attributes = area[21];
  // DOS stores the low byte first: 34h, 12h is 1234h.
  found.time = static_cast<std::uint16_t>(area[22] | area[23] << 8);
  found.date = static_cast<std::uint16_t>(area[24] | area[25] << 8);
  found.size = static_cast<std::uint32_t>(area[26]) |
               static_cast<std::uint32_t>(area[27]) << 8 |
               static_cast<std::uint32_t>(area[28]) << 16 |
               static_cast<std::uint32_t>(area[29]) << 24;
  std::memcpy(found.name, area + 30, sizeof found.name);
  found.name[sizeof found.name - 1] = '\0';
  return found;
}

// DOS is given no size for the result, so the parameter's type makes the caller supply all 128
// bytes.
bool FullPath(const char* path, char (&full)[128]) {
  Registers r;
  r.ax = 0x6000;
  r.si = Offset(path);
  r.di = Offset(full);  // ES:DI
  return Call(r);
}

void FlushBuffers() {
  Registers r;
  r.ax = 0x0D00;
  (void)Call(r);  // AH=0Dh reports nothing
}

// 01:02:03.04 gives 372304. The count falls back to 0 at midnight, so a later reading can be the
// smaller one.
std::uint32_t HundredthsSinceMidnight() {
  Registers r;
  r.ax = 0x2C00;
  (void)Call(r);  // CH hours, CL minutes, DH seconds, DL hundredths
  const std::uint32_t hours = r.cx >> 8;
  const std::uint32_t minutes = r.cx & 0xFFu;
  const std::uint32_t seconds = r.dx >> 8;
  return ((hours * 60 + minutes) * 60 + seconds) * 100 + (r.dx & 0xFFu);
}

void Exit(std::uint8_t status) {
#ifdef LENX_DOS_MEASURE
  ReportMeasures();
#endif
  Registers r;
  r.ax = static_cast<std::uint16_t>(0x4C00u | status);
  lenx_dos_int21(&r);
  __builtin_unreachable();
}

// Vector 23h is the one DOS calls on Ctrl-C. DOS puts the old vectors 23h and 24h back when the
// program ends, so nothing here has to.
void NoteBreaks() { PointVector(0x23, lenx_dos_on_break); }

bool BreakSeen() { return lenx_dos_break_seen != 0; }

// DOS calls vector 24h on a device error, such as a drive that is not ready, where its own handler
// would prompt the user.
void FailCriticalErrors() { PointVector(0x24, lenx_dos_on_critical_error); }

// The outcome is dropped, but a failed write still replaces last_error, so fetch an earlier
// error's code before writing a message about it.
void WriteText(Handle handle, const char* text) {
  (void)Write(handle, text, static_cast<std::uint16_t>(std::strlen(text)));
}

}  // namespace lenx::dos
