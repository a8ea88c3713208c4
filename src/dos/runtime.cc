// What the C and C++ runtime would otherwise give the DOS program: the
// operands, the constructors, a heap for operator new, the memory and string
// functions g++ and the C++ library call, and the stubs of the library's
// throws, which end the program since it is built without exceptions.
//
// Built with -fno-tree-loop-distribute-patterns: g++ would otherwise turn
// the loops of memcpy, memset and the rest back into calls of themselves.
#include "runtime.h"

#include <cstddef>
#include <cstdint>
#include <new>

#include "command_tail.h"
#include "dos.h"

extern "C" {
// From com.ld.
extern char lenx_dos_heap_start[];
extern char lenx_dos_heap_end[];
extern char lenx_dos_stack_top[];
extern void (*lenx_dos_init_array_start[])();
extern void (*lenx_dos_init_array_end[])();

// What start.S hands to main().
char* lenx_dos_argv[66];
int lenx_dos_prepare();
[[noreturn]] void lenx_dos_exit(int status);
}

namespace lenx::dos {
namespace {

// Offsets in the program segment prefix.
constexpr std::size_t kEnvironmentSegment = 0x2C;
constexpr std::size_t kCommandTail = 0x80;

// A byte of another segment, read through FS, which g++'s code never uses.
char FarByte(std::uint16_t segment, std::uint16_t offset) {
  char byte;
  asm volatile("movw %1, %%fs\n\tmovb %%fs:(%2), %0"
               : "=q"(byte)
               : "r"(segment), "r"(static_cast<std::uint32_t>(offset)));
  return byte;
}

// The program segment prefix, which DOS fills in before the program
// starts: the first 256 bytes of the code's segment.
char PrefixByte(std::size_t offset) {
  std::uint16_t code;
  asm("movw %%cs, %0" : "=r"(code));
  return FarByte(code, static_cast<std::uint16_t>(offset));
}

// The program's own path, which DOS 3 and later put after the environment's
// strings and their ending empty string, and a word count of 1.
char program_path[128];

void FindProgramPath() {
  const auto environment = static_cast<std::uint16_t>(
      static_cast<unsigned char>(PrefixByte(kEnvironmentSegment)) |
      static_cast<unsigned char>(PrefixByte(kEnvironmentSegment + 1)) << 8);
  std::uint16_t offset = 0;
  // Two NULs in a row end the strings; the environment is at most 32 KiB.
  while (offset < 0x8000 &&
         (FarByte(environment, offset) != 0 ||
          FarByte(environment, static_cast<std::uint16_t>(offset + 1)) != 0)) {
    ++offset;
  }
  offset = static_cast<std::uint16_t>(offset + 2);
  if (offset >= 0x8000 || FarByte(environment, offset) != 1 ||
      FarByte(environment, static_cast<std::uint16_t>(offset + 1)) != 0) {
    return;  // older than DOS 3: no path, argv[0] stays empty
  }
  offset = static_cast<std::uint16_t>(offset + 2);
  for (std::size_t i = 0; i + 1 < sizeof program_path; ++i) {
    program_path[i] =
        FarByte(environment, static_cast<std::uint16_t>(offset + i));
    if (program_path[i] == '\0') break;
  }
}

// The command tail, copied out of the prefix so that the split can end each
// operand with a NUL: a length byte, the text and a CR.
char command_line[128];

int SplitOperands() {
  std::size_t length =
      static_cast<unsigned char>(PrefixByte(kCommandTail));
  if (length > 127) length = 127;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = PrefixByte(kCommandTail + 1 + i);
    if (c == '\r') break;
    command_line[i] = c;
  }
  constexpr int kCapacity =
      static_cast<int>(sizeof lenx_dos_argv / sizeof lenx_dos_argv[0]) - 2;
  lenx_dos_argv[0] = program_path;
  return 1 + SplitCommandTail(command_line, lenx_dos_argv + 1, kCapacity);
}

// The heap: a first-fit list of free blocks in address order, joined with
// their neighbours when freed. lenx allocates a few dozen small strings and
// vectors, so nothing cleverer pays for its code.
struct FreeBlock {
  std::size_t size;  // in bytes, the header included
  FreeBlock* next;
};
// An allocated block keeps only its size in front of the caller's bytes.
constexpr std::size_t kHeader = sizeof(std::size_t);
constexpr std::size_t kAlignment = 4;
FreeBlock* free_blocks = nullptr;

#ifdef LENX_DOS_MEASURE
// How much of the heap is in use, headers included, and the most it was.
std::size_t heap_in_use = 0;
std::size_t heap_peak = 0;

void Used(std::size_t bytes) {
  heap_in_use += bytes;
  if (heap_in_use > heap_peak) heap_peak = heap_in_use;
}

// The stack is painted with this byte below where it stands at the start,
// and the lowest byte no longer painted at the end is as deep as it went.
constexpr unsigned char kPaint = 0xA5;

std::uint16_t StackPointer() {
  std::uint32_t sp;
  asm volatile("movl %%esp, %0" : "=r"(sp));
  return static_cast<std::uint16_t>(sp);
}

void PaintStack() {
  const std::uint16_t below = static_cast<std::uint16_t>(StackPointer() - 16);
  for (auto* at = reinterpret_cast<volatile unsigned char*>(lenx_dos_heap_end);
       reinterpret_cast<std::uintptr_t>(at) < below; ++at) {
    *at = kPaint;
  }
}
#endif

void StartHeap() {
  free_blocks = reinterpret_cast<FreeBlock*>(lenx_dos_heap_start);
  free_blocks->size =
      static_cast<std::size_t>(lenx_dos_heap_end - lenx_dos_heap_start);
  free_blocks->next = nullptr;
}

void* Allocate(std::size_t bytes) {
  if (bytes > 0xFFFF) return nullptr;
  std::size_t need = (bytes + kHeader + kAlignment - 1) & ~(kAlignment - 1);
  if (need < sizeof(FreeBlock)) need = sizeof(FreeBlock);
  for (FreeBlock** link = &free_blocks; *link != nullptr;
       link = &(*link)->next) {
    FreeBlock* block = *link;
    if (block->size < need) continue;
    if (block->size - need >= sizeof(FreeBlock)) {
      auto* rest =
          reinterpret_cast<FreeBlock*>(reinterpret_cast<char*>(block) + need);
      rest->size = block->size - need;
      rest->next = block->next;
      *link = rest;
      block->size = need;
    } else {
      *link = block->next;
    }
#ifdef LENX_DOS_MEASURE
    Used(block->size);
#endif
    return reinterpret_cast<char*>(block) + kHeader;
  }
  return nullptr;
}

bool Adjoins(const FreeBlock* first, const FreeBlock* second) {
  return reinterpret_cast<const char*>(first) + first->size ==
         reinterpret_cast<const char*>(second);
}

void Release(void* pointer) {
  if (pointer == nullptr) return;
  auto* block =
      reinterpret_cast<FreeBlock*>(static_cast<char*>(pointer) - kHeader);
#ifdef LENX_DOS_MEASURE
  heap_in_use -= block->size;
#endif
  FreeBlock* before = nullptr;
  FreeBlock* after = free_blocks;
  while (after != nullptr && after < block) {
    before = after;
    after = after->next;
  }
  block->next = after;
  if (after != nullptr && Adjoins(block, after)) {
    block->size += after->size;
    block->next = after->next;
  }
  if (before == nullptr) {
    free_blocks = block;
  } else if (Adjoins(before, block)) {
    before->size += block->size;
    before->next = block->next;
  } else {
    before->next = block;
  }
}

void* AllocateOrStop(std::size_t bytes) {
  void* pointer = Allocate(bytes);
  if (pointer == nullptr) Fatal("out of memory");
  return pointer;
}

}  // namespace

void Fatal(const char* what) {
  WriteText(kStandardError, "lenx: ");
  WriteText(kStandardError, what);
  WriteText(kStandardError, "\r\n");
  Exit(kRuntimeFailure);
}

#ifdef LENX_DOS_MEASURE
void ReportMeasures() {
  const auto* deepest =
      reinterpret_cast<const volatile unsigned char*>(lenx_dos_heap_end);
  while (deepest < reinterpret_cast<const unsigned char*>(lenx_dos_stack_top) &&
         *deepest == kPaint) {
    ++deepest;
  }
  char line[80];
  char* at = line;
  auto put = [&at](const char* text) {
    while (*text != '\0') *at++ = *text++;
  };
  auto number = [&at](std::size_t value) {
    char digits[8];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) *at++ = digits[--count];
  };
  put("heap ");
  number(heap_peak);
  put(" of ");
  number(static_cast<std::size_t>(lenx_dos_heap_end - lenx_dos_heap_start));
  put(", stack ");
  number(static_cast<std::size_t>(
      reinterpret_cast<std::uintptr_t>(lenx_dos_stack_top) -
      reinterpret_cast<std::uintptr_t>(deepest)));
  put(" of ");
  number(static_cast<std::size_t>(lenx_dos_stack_top - lenx_dos_heap_end));
  put("\r\n");
  *at = '\0';
  WriteText(kStandardOutput, line);
}
#endif

std::size_t LargestFreeBlock() {
  std::size_t largest = 0;
  for (const FreeBlock* block = free_blocks; block != nullptr;
       block = block->next) {
    if (block->size > largest) largest = block->size;
  }
  return largest > kHeader ? largest - kHeader : 0;
}

}  // namespace lenx::dos

int lenx_dos_prepare() {
#ifdef LENX_DOS_MEASURE
  lenx::dos::PaintStack();
#endif
  lenx::dos::StartHeap();
  for (auto* constructor = lenx_dos_init_array_start;
       constructor != lenx_dos_init_array_end; ++constructor) {
    (*constructor)();
  }
  lenx::dos::FindProgramPath();
  return lenx::dos::SplitOperands();
}

void lenx_dos_exit(int status) {
  lenx::dos::Exit(static_cast<std::uint8_t>(status));
}

// The C library's few pieces.
extern "C" {

void* memcpy(void* destination, const void* source,
             std::size_t count) noexcept {
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  while (count-- != 0) *to++ = *from++;
  return destination;
}

void* memmove(void* destination, const void* source,
              std::size_t count) noexcept {
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  if (to <= from || to >= from + count)
    return memcpy(destination, source, count);
  while (count-- != 0) to[count] = from[count];
  return destination;
}

void* memset(void* destination, int value, std::size_t count) noexcept {
  auto* to = static_cast<unsigned char*>(destination);
  while (count-- != 0) *to++ = static_cast<unsigned char>(value);
  return destination;
}

int memcmp(const void* first, const void* second, std::size_t count) noexcept {
  const auto* a = static_cast<const unsigned char*>(first);
  const auto* b = static_cast<const unsigned char*>(second);
  for (; count != 0; --count, ++a, ++b) {
    if (*a != *b) return *a < *b ? -1 : 1;
  }
  return 0;
}

void* memchr(const void* source, int value, std::size_t count) noexcept {
  const auto* at = static_cast<const unsigned char*>(source);
  for (; count != 0; --count, ++at) {
    if (*at == static_cast<unsigned char>(value)) {
      return const_cast<unsigned char*>(at);
    }
  }
  return nullptr;
}

std::size_t strlen(const char* text) noexcept {
  const char* end = text;
  while (*end != '\0') ++end;
  return static_cast<std::size_t>(end - text);
}

void abort() noexcept { lenx::dos::Fatal("aborted"); }

void exit(int status) noexcept { lenx_dos_exit(status); }

// Static objects' destructors would run at exit; nothing of lenx's needs
// them, and DOS closes the files.
void* __dso_handle = nullptr;
int __cxa_atexit(void (*)(void*), void*, void*) { return 0; }

void __cxa_pure_virtual() { lenx::dos::Fatal("pure virtual call"); }

}  // extern "C"

void* operator new(std::size_t bytes) {
  return lenx::dos::AllocateOrStop(bytes);
}
void* operator new[](std::size_t bytes) {
  return lenx::dos::AllocateOrStop(bytes);
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  return lenx::dos::Allocate(bytes);
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  return lenx::dos::Allocate(bytes);
}
void operator delete(void* pointer) noexcept { lenx::dos::Release(pointer); }
void operator delete[](void* pointer) noexcept { lenx::dos::Release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept {
  lenx::dos::Release(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
  lenx::dos::Release(pointer);
}

// Where the C++ library would throw. Without exceptions each one ends the
// program, as an uncaught throw would.
namespace std {
void __throw_bad_alloc() { lenx::dos::Fatal("out of memory"); }
void __throw_bad_array_new_length() { lenx::dos::Fatal("out of memory"); }
void __throw_length_error(const char* what) { lenx::dos::Fatal(what); }
void __throw_logic_error(const char* what) { lenx::dos::Fatal(what); }
void __throw_out_of_range(const char* what) { lenx::dos::Fatal(what); }
void __throw_out_of_range_fmt(const char* what, ...) { lenx::dos::Fatal(what); }
void __throw_invalid_argument(const char* what) { lenx::dos::Fatal(what); }
}  // namespace std
