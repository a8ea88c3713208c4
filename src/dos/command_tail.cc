#include "command_tail.h"

namespace lenx::dos {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

int SplitCommandTail(char* text, char** operands, int capacity) {
  int count = 0;
  const char* in = text;
  // Dropping the quotes only ever shortens an operand, so it is written over
  // the text already read, with a NUL where its separator was.
  char* out = text;
  while (count < capacity) {
    while (IsBlank(*in)) ++in;
    if (*in == '\0') break;
    operands[count++] = out;
    bool quoted = false;
    for (; *in != '\0'; ++in) {
      if (*in == '"') {
        quoted = !quoted;
      } else if (!quoted && IsBlank(*in)) {
        break;
      } else {
        *out++ = *in;
      }
    }
    if (*in != '\0') ++in;
    *out++ = '\0';
  }
  return count;
}

}  // namespace lenx::dos
