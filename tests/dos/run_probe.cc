// RUN.COM: runs a program in conditions a test cannot otherwise make in
// DOSBox, and says "errorlevel N" for the errorlevel it ended with, and ends
// with it too.
//
//   RUN [BREAK=FUNCTION:COUNT | FAIL=FUNCTION:COUNT] [MEMORY=BYTES] [ERRORS]
//       PROGRAM [OPERANDS]
//
// BREAK: just after the program's COUNTth int 21h call of FUNCTION (AH, in
// hexadecimal; for 40h, a write, only writes to files, not to the console),
// int 23h is raised, as DOS raises it when it sees Ctrl+C or Ctrl+Break.
// FAIL: that call is not made but fails, with DOS's "access denied", as
// where a disk or the network refuses it.
// MEMORY: the program gets about that much memory, as where drivers and
// resident programs have taken the rest.
// ERRORS: the program's standard error goes where its standard output goes,
// which COMMAND.COM cannot redirect on its own.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "dos.h"

namespace dos = lenx::dos;

extern "C" {
void lenx_probe_hook();
void lenx_probe_unhook();
int lenx_probe_exec(const char* program, const void* parameters);
extern volatile std::uint8_t lenx_probe_function;
extern volatile std::uint16_t lenx_probe_least_bx;
extern volatile std::uint16_t lenx_probe_countdown;
extern volatile std::uint8_t lenx_probe_fail;
}

namespace {

void Say(const std::string& line) {
  const std::string with_end = line + "\r\n";
  dos::Write(dos::kStandardOutput, with_end.data(),
             static_cast<std::uint16_t>(with_end.size()));
}

std::uint32_t Number(const char* text, unsigned base) {
  std::uint32_t value = 0;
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

std::uint16_t DataSegment() {
  std::uint16_t segment;
  asm("movw %%ds, %0" : "=r"(segment));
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

// Leaves about bytes of memory free in one block, taking the rest.
bool LeaveFree(std::uint32_t bytes) {
  dos::Registers largest;
  largest.ax = 0x4800;
  largest.bx = 0xFFFF;  // more than there is: DOS says how much there is
  (void)dos::Call(largest);
  const std::uint32_t keep = bytes / 16 + 1;  // the block's header too
  if (largest.bx <= keep) return false;
  dos::Registers take;
  take.ax = 0x4800;
  take.bx = static_cast<std::uint16_t>(largest.bx - keep);
  return dos::Call(take);
}

int main(int argc, char** argv) {
  int first = 1;
  unsigned function = 0;
  std::uint32_t countdown = 0;
  std::uint32_t memory = 0;
  bool errors_with_output = false;
  bool fail = false;
  for (; first < argc; ++first) {
    const std::string_view operand(argv[first]);
    if (operand.substr(0, 6) == "BREAK=" || operand.substr(0, 5) == "FAIL=") {
      fail = operand[0] == 'F';
      const std::size_t equals = operand.find('=');
      function = static_cast<unsigned>(Number(argv[first] + equals + 1, 16));
      const std::size_t colon = operand.find(':');
      if (colon != std::string_view::npos) {
        countdown = Number(argv[first] + colon + 1, 10);
      }
    } else if (operand.substr(0, 7) == "MEMORY=") {
      memory = Number(argv[first] + 7, 10);
    } else if (operand == "ERRORS") {
      errors_with_output = true;
    } else {
      break;
    }
  }
  if (first >= argc) {
    Say("usage: RUN [BREAK=FUNCTION:COUNT | FAIL=FUNCTION:COUNT] "
        "[MEMORY=BYTES] [ERRORS] PROGRAM [OPERANDS]");
    return 255;
  }
  // The command tail DOS hands the program: a length, the text and a CR.
  static char tail[128];
  std::string text;
  for (int i = first + 1; i < argc; ++i) {
    text += ' ';
    text += argv[i];
  }
  if (text.size() > 126) text.resize(126);
  tail[0] = static_cast<char>(text.size());
  std::memcpy(tail + 1, text.data(), text.size());
  tail[1 + text.size()] = '\r';
  static char blank_fcb[37];
  std::memset(blank_fcb + 1, ' ', 11);

  if (memory != 0 && !LeaveFree(memory)) {
    Say("cannot take the memory");
    return 255;
  }

  if (errors_with_output) {
    // Handle 2 made a copy of handle 1, which the program inherits.
    dos::Registers duplicate;
    duplicate.ax = 0x4600;
    duplicate.bx = dos::kStandardOutput;
    duplicate.cx = dos::kStandardError;
    if (!dos::Call(duplicate)) {
      Say("cannot send standard error to standard output");
      return 255;
    }
  }

  const std::uint16_t segment = DataSegment();
  const ExecParameters parameters{
      0,       Offset(tail),      segment, Offset(blank_fcb),
      segment, Offset(blank_fcb), segment};
  lenx_probe_function = static_cast<std::uint8_t>(function);
  lenx_probe_least_bx = function == 0x40 ? 5 : 0;
  lenx_probe_countdown = static_cast<std::uint16_t>(countdown);
  lenx_probe_fail = fail ? 1 : 0;
  lenx_probe_hook();
  const int result = lenx_probe_exec(argv[first], &parameters);
  lenx_probe_unhook();
  if (result != 0) {
    Say(std::string("cannot run ") + argv[first] + ": " +
        dos::ErrorText(static_cast<std::uint16_t>(-result)));
    return 255;
  }
  if (lenx_probe_countdown != 0) Say("the call to break in or fail never came");
  dos::Registers ended;
  ended.ax = 0x4D00;
  dos::Call(ended);
  const int level = ended.ax & 0xFF;
  Say("errorlevel " + std::to_string(level));
  return level;
}
