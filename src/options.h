// The command line's vocabulary: the switches and the options, one table
// each, read by the command driver to understand a command line and by the
// help text to explain it; a switch or an option is one row there and its
// behaviour.
#ifndef LENX_OPTIONS_H_
#define LENX_OPTIONS_H_

#include <cstdint>

#include "operation.h"

namespace lenx {

// One switch (operand 1), as the help shows it. A switch on the command line
// is read by its second character, in either case, and its third, exactly:
// the row whose name has them (a third that is no 'b' means the end).
struct SwitchRow {
  const char* name;
  Kind kind;
  Placement placement;
  // How many operands a run with this switch uses, the switch included:
  // SWITCH FILE LENGTH, and FILL for a pad. The rest are ignored.
  int operands;
  const char* help;
};

inline constexpr SwitchRow kSwitches[] = {
    {"-cb", Kind::kCut, Placement::kStart, 3,
     "cut bytes off the start of FILE, keeping its last LENGTH"},
    {"-ce", Kind::kCut, Placement::kEnd, 3,
     "cut bytes off the end of FILE, keeping its first LENGTH"},
    {"-fb", Kind::kPad, Placement::kStart, 4,
     "pad FILE at its start with FILL up to LENGTH"},
    {"-fe", Kind::kPad, Placement::kEnd, 4,
     "pad FILE at its end with FILL up to LENGTH"},
};

// The row a switch's second character (in either case) belongs to, for
// the placement its third gives; nullptr when it is neither a cut's nor a
// pad's.
const SwitchRow* SwitchFor(char letter, Placement placement);

// How long a run waits for another run that holds its file's locks:
// milliseconds, or kWaitForever.
inline constexpr std::int64_t kWaitForever = -1;
inline constexpr std::int64_t kDefaultLockWait = 3000;

enum class Option { kQuiet, kWholeLines, kWait };

// What an option takes after its name.
enum class Takes {
  kNothing,
  kOptionalSeconds,  // alone, or "=" and a whole number of seconds
};

struct OptionRow {
  Option option;
  const char* name;
  Takes takes;
  const char* help;
};

inline constexpr OptionRow kOptions[] = {
    {Option::kQuiet, "--quiet", Takes::kNothing,
     "write nothing on standard output; reasons still go to standard "
     "error"},
    {Option::kWholeLines, "--whole-lines", Takes::kNothing,
     "cuts only: keep whole lines, the most that fits in LENGTH bytes"},
    {Option::kWait, "--wait", Takes::kOptionalSeconds,
     "how long to wait for another run on FILE or its backup: 3 seconds "
     "without it, as long as it takes alone, not at all with 0"},
};

// Ends the options: every word after it is an operand.
inline constexpr const char* kEndOfOptions = "--";

// lenx's own words, which look like options and are operands: alone, they
// ask for the help and the version.
inline constexpr const char* kHelpWord = "--help";
inline constexpr const char* kVersionWord = "--version";

// What the options on a command line ask for.
struct Options {
  bool quiet = false;
  bool whole_lines = false;
  std::int64_t lock_wait = kDefaultLockWait;  // milliseconds, or kWaitForever
  bool lock_wait_given = false;               // by --wait
  // The first word that looks like an option and is none (or takes what it
  // cannot), and why; null when there is none.
  const char* refused_word = nullptr;
  const char* refused_reason = nullptr;
};

// Takes the options out of a command line, in place: what is left in argv
// is the program's name and the operands, in their order, and *argc counts
// them as main()'s argc would. A word that begins with "--" is an option,
// anywhere before a "--" word, which is dropped and ends them; "--help" and
// "--version" are never options, but operands (alone, they ask for help or
// the version). The last of an option given twice counts.
Options TakeOptions(int* argc, char** argv);

// Reads the text after "--wait=": one or more decimal digits, a whole number
// of seconds up to a billion. Returns milliseconds, or -1 for anything else.
std::int64_t ParseWaitSeconds(const char* text);

}  // namespace lenx

#endif  // LENX_OPTIONS_H_
