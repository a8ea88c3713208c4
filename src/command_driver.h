// The command driver: banner, usage text, operands, the checks before any
// file is touched, the refusals and their exit statuses.
#ifndef LENX_COMMAND_DRIVER_H_
#define LENX_COMMAND_DRIVER_H_

#include <optional>

#include "operation.h"

namespace lenx {

// What the switch (operand 1) asks for: a '-', then a letter that names a
// row of kSwitches (options.h) in either case; a third character 'b', and
// only a small one, means the start, so "-cB" and a two-character switch
// both mean the end.
struct SwitchMeaning {
  Kind kind;
  Placement placement;
};
std::optional<SwitchMeaning> ReadSwitch(const char* switch_text);

// Whether the operands (the program's name not counted) are enough to go
// on. Three suffice only for a cut, since a pad also needs its fill value.
bool OperandsSuffice(int operand_count, const char* switch_text);

// Runs lenx on the command line and returns its exit status. Every failure
// and refusal ends the process from inside, through Stop.
int RunCommand(int argc, char** argv);

}  // namespace lenx

#endif  // LENX_COMMAND_DRIVER_H_
