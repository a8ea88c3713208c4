// ARGS.COM: shows its own path and the operands the DOS runtime split the
// command tail into, one per line in brackets, and ends with the errorlevel its
// first operand names, so that a batch file can check both.
#include <cstdint>
#include <string>

#include "dos.h"

int main(int argc, char** argv) {
  std::string shown = "program ";
  shown += argv[0];
  shown += "\r\noperands " + std::to_string(argc - 1) + "\r\n";
  for (int i = 1; i < argc; ++i) {
    shown += '[';
    shown += argv[i];
    shown += "]\r\n";
  }
  if (argv[argc] != nullptr) shown += "argv does not end with a null\r\n";
  lenx::dos::Write(lenx::dos::kStandardOutput, shown.data(),
                   static_cast<std::uint16_t>(shown.size()));
  int status = 0;
  if (argc > 1) {
    for (const char* digit = argv[1]; *digit >= '0' && *digit <= '9'; ++digit) {
      status = status * 10 + (*digit - '0');
    }
  }
  return status;
}
