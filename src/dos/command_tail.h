// The command line as DOS hands it over: one line of text (the command
// tail, at most 126 bytes and a CR, at offset 80h of the program segment
// prefix), which the program splits into operands itself.
#ifndef LENX_DOS_COMMAND_TAIL_H_
#define LENX_DOS_COMMAND_TAIL_H_

namespace lenx::dos {

// Splits text, which ends at its NUL, into operands in place, as the DOS C
// libraries did: blanks (spaces and tabs) separate operands, and a double
// quote groups, up to the next one, blanks into the operand it is in; the
// quotes themselves are dropped, so "a b"c is the one operand a bc and ""
// an empty one. A backslash is only a backslash (DOS paths are full of
// them). Stores up to capacity operands and returns how many it stored;
// operands past capacity are left out.
int SplitCommandTail(char* text, char** operands, int capacity);

}  // namespace lenx::dos

#endif  // LENX_DOS_COMMAND_TAIL_H_
