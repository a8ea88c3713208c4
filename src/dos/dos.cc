#include "dos.h"

#include <cstdint>
#include <cstring>

extern "C" {
void lenx_dos_int21(lenx::dos::Registers* registers);
void lenx_dos_on_break();
void lenx_dos_on_critical_error();
extern volatile std::uint8_t lenx_dos_break_seen;
}

namespace lenx::dos {
namespace {

std::uint16_t last_error = 0;

// An address in the program's segment, as DOS takes it.
std::uint16_t Offset(const void* pointer) {
  return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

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

void PointVector(std::uint8_t number, void (*handler)()) {
  Registers r;
  r.ax = static_cast<std::uint16_t>(0x2500u | number);
  r.dx = Offset(reinterpret_cast<const void*>(handler));
  (void)Call(r);  // AH=25h reports nothing
}

}  // namespace

bool Call(Registers& registers) {
  lenx_dos_int21(&registers);
  if (registers.Failed()) {
    last_error = registers.ax;
    return false;
  }
  return true;
}

std::uint16_t LastError() { return last_error; }

const char* ErrorText(std::uint16_t code) {
  switch (code) {
    case 1:
      return "function not supported";
    case kFileNotFound:
      return "file not found";
    case kPathNotFound:
      return "path not found";
    case 4:
      return "too many open files";
    case kAccessDenied:
      return "access denied";
    case 6:
      return "invalid handle";
    case 8:
      return "not enough memory";
    case 15:
      return "invalid drive";
    case 16:
      return "cannot remove the current directory";
    case 17:
      return "not the same drive";
    case 19:
      return "disk write-protected";
    case 21:
      return "drive not ready";
    case 23:
      return "data error";
    case 25:
      return "seek error";
    case 26:
      return "unknown media type";
    case 27:
      return "sector not found";
    case 29:
      return "write fault";
    case 30:
      return "read fault";
    case 31:
      return "general failure";
    case 32:
      return "sharing violation";
    case 33:
      return "lock violation";
    case 34:
      return "invalid disk change";
    case kFileExists:
      return "file exists";
    case 82:
      return "cannot make directory entry";
    case 83:
      return "fail on int 24h";
  }
  static char unknown[] = "DOS error 00000";
  char* end = unknown + sizeof unknown - 1;
  char* digit = end;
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

std::optional<std::uint16_t> Write(Handle handle, const void* buffer,
                                   std::uint16_t count) {
  if (count == 0) return 0;
  Registers r;
  r.ax = 0x4000;
  r.bx = handle;
  r.cx = count;
  r.dx = Offset(buffer);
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

std::optional<std::uint32_t> Seek(Handle handle, std::int32_t offset,
                                  Origin origin) {
  const auto distance = static_cast<std::uint32_t>(offset);
  Registers r;
  r.ax =
      static_cast<std::uint16_t>(0x4200u | static_cast<std::uint8_t>(origin));
  r.bx = handle;
  r.cx = static_cast<std::uint16_t>(distance >> 16);
  r.dx = static_cast<std::uint16_t>(distance);
  if (!Call(r)) return std::nullopt;
  return (static_cast<std::uint32_t>(r.dx) << 16) | r.ax;
}

std::optional<std::uint32_t> Length(Handle handle) {
  const std::optional<std::uint32_t> here = Seek(handle, 0, Origin::kCurrent);
  if (!here) return std::nullopt;
  const std::optional<std::uint32_t> end = Seek(handle, 0, Origin::kEnd);
  if (!end) return std::nullopt;
  if (!Seek(handle, static_cast<std::int32_t>(*here), Origin::kStart)) {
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

std::optional<std::uint32_t> FreeSpace(std::uint8_t drive) {
  Registers r;
  r.ax = 0x3600;
  r.dx = drive;
  lenx_dos_int21(&r);
  // This call reports an invalid drive with AX=FFFFh, not with the carry.
  if (r.ax == 0xFFFF) {
    last_error = 15;
    return std::nullopt;
  }
  // AX sectors per cluster, BX free clusters, CX bytes per sector.
  return static_cast<std::uint32_t>(r.ax) * r.cx * r.bx;
}

std::uint16_t Version() {
  Registers r;
  r.ax = 0x3000;
  lenx_dos_int21(&r);
  // AL major, AH minor.
  return static_cast<std::uint16_t>((r.ax << 8) | (r.ax >> 8));
}

void Exit(std::uint8_t status) {
  Registers r;
  r.ax = static_cast<std::uint16_t>(0x4C00u | status);
  lenx_dos_int21(&r);
  __builtin_unreachable();
}

void NoteBreaks() { PointVector(0x23, lenx_dos_on_break); }

bool BreakSeen() { return lenx_dos_break_seen != 0; }

void FailCriticalErrors() { PointVector(0x24, lenx_dos_on_critical_error); }

void WriteText(Handle handle, const char* text) {
  (void)Write(handle, text, static_cast<std::uint16_t>(std::strlen(text)));
}

}  // namespace lenx::dos
