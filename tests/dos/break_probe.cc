// BREAK.COM: runs a program as if Ctrl+C were pressed during one of its DOS
// calls, which DOSBox gives no way to press in a test.
//
//   BREAK FUNCTION COUNT PROGRAM [OPERANDS]
//
// runs PROGRAM with OPERANDS and, just after its COUNTth int 21h call of
// FUNCTION (AH, in hexadecimal; for 40h, a write, only writes to files, not
// to the console), raises int 23h as DOS does when it sees Ctrl+C. Then says
// "errorlevel N" for the errorlevel the program ended with, and ends with it
// too.
#include <cstdint>
#include <cstring>
#include <string>

#include "dos.h"

namespace dos = lenx::dos;

extern "C" {
void lenx_probe_hook();
void lenx_probe_unhook();
int lenx_probe_exec(const char* program, const void* parameters);
extern volatile std::uint8_t lenx_probe_function;
extern volatile std::uint16_t lenx_probe_least_bx;
extern volatile std::uint16_t lenx_probe_countdown;
}

namespace {

void Say(const std::string& line) {
  const std::string with_end = line + "\r\n";
  dos::Write(dos::kStandardOutput, with_end.data(),
             static_cast<std::uint16_t>(with_end.size()));
}

unsigned Number(const char* text, unsigned base) {
  unsigned value = 0;
  for (; *text != '\0'; ++text) {
    const char c = *text;
    const unsigned digit = c >= '0' && c <= '9'   ? c - '0'
                           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                  : base;
    if (digit >= base) break;
    value = value * base + digit;
  }
  return value;
}

std::uint16_t CodeSegment() {
  std::uint16_t segment;
  asm("movw %%cs, %0" : "=r"(segment));
  return segment;
}

// EXEC's parameter block.
struct [[gnu::packed]] ExecParameters {
  std::uint16_t environment;  // 0: a copy of this program's
  std::uint16_t tail_offset, tail_segment;
  std::uint16_t first_fcb_offset, first_fcb_segment;
  std::uint16_t second_fcb_offset, second_fcb_segment;
};

std::uint16_t Offset(const void* pointer) {
  return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    Say("usage: BREAK FUNCTION COUNT PROGRAM [OPERANDS]");
    return 255;
  }
  // The command tail DOS hands the program: a length, the text and a CR.
  static char tail[128];
  std::string text;
  for (int i = 4; i < argc; ++i) {
    text += ' ';
    text += argv[i];
  }
  if (text.size() > 126) text.resize(126);
  tail[0] = static_cast<char>(text.size());
  std::memcpy(tail + 1, text.data(), text.size());
  tail[1 + text.size()] = '\r';
  static char blank_fcb[37];
  std::memset(blank_fcb + 1, ' ', 11);

  // A .COM program holds all the memory; the program it runs needs some.
  dos::Registers shrink;
  shrink.ax = 0x4A00;
  shrink.bx = 0x1000;  // 64 KiB, in paragraphs; ES is this segment
  if (!dos::Call(shrink)) {
    Say("cannot give memory back");
    return 255;
  }

  const std::uint16_t segment = CodeSegment();
  const ExecParameters parameters{
      0,       Offset(tail),      segment, Offset(blank_fcb),
      segment, Offset(blank_fcb), segment};
  const unsigned function = Number(argv[1], 16);
  lenx_probe_function = static_cast<std::uint8_t>(function);
  lenx_probe_least_bx = function == 0x40 ? 5 : 0;
  lenx_probe_countdown = static_cast<std::uint16_t>(Number(argv[2], 10));
  lenx_probe_hook();
  const int result = lenx_probe_exec(argv[3], &parameters);
  lenx_probe_unhook();
  if (result != 0) {
    Say(std::string("cannot run ") + argv[3] + ": " +
        dos::ErrorText(static_cast<std::uint16_t>(-result)));
    return 255;
  }
  if (lenx_probe_countdown != 0) Say("the call to break in never came");
  dos::Registers ended;
  ended.ax = 0x4D00;
  dos::Call(ended);
  const int level = ended.ax & 0xFF;
  Say("errorlevel " + std::to_string(level));
  return level;
}
