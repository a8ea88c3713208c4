#include "help_text.h"

#include <cstddef>
#include <string_view>

#include "options.h"

namespace lenx {
namespace {

// A row of a table of names and what they do: the name, then its text from
// one column on, wrapped at blanks to fit a terminal of 80 columns.
void AddRow(std::string* text, std::string_view name, std::string_view help,
            std::size_t column = 22) {
  constexpr std::size_t kWidth = 79;
  std::string line = "  ";
  line += name;
  for (;;) {
    line.resize(line.size() + 1 < column ? column : line.size() + 1,
                ' ');
    std::size_t room = kWidth - line.size();
    if (help.size() <= room) break;
    std::size_t cut = help.rfind(' ', room);
    if (cut == std::string_view::npos) cut = help.find(' ');
    if (cut == std::string_view::npos) break;
    line += help.substr(0, cut);
    *text += line;
    *text += '\n';
    line.clear();
    help.remove_prefix(cut + 1);
  }
  *text += line;
  *text += help;
  *text += '\n';
}

}  // namespace

std::string HelpText() {
  std::string text;
  // clang-format off
  text += "Usage: lenx [OPTION]... SWITCH FILE LENGTH [FILL]\n";
  text += "  or:  lenx --help | --version\n";
  text += "Brings FILE to exactly LENGTH bytes. The new contents are written beside\n";
  text += "FILE and switched in; the old ones are kept as FILE's backup, its name with\n";
  text += ".BAK for its extension.\n";
  text += "\nSwitches (the c and the f may be capitals; only a small b means the start):\n";
  // clang-format on
  for (const SwitchRow& row : kSwitches) AddRow(&text, row.name, row.help);
  // clang-format off
  text += "\nLENGTH is a whole number of bytes, with an optional sign and blanks around\n";
  text += "it: decimal, with an optional suffix K M G T P E in either case, alone or\n";
  text += "with iB in powers of 1024 (1k = 1KiB = 1024), with B in powers of 1000\n";
  text += "(1kB = 1000); or 0x and hexadecimal digits, without a suffix (0x100000).\n";
  text += "FILL is one byte: 0 to 255, -1 to -128 (255 to 128), or 0x00 to 0xFF.\n";
  text += "\nOptions, anywhere on the command line; after -- every word is an operand:\n";
  // clang-format on
  for (const OptionRow& row : kOptions) {
    std::string name = row.name;
    if (row.takes == Takes::kOptionalSeconds) name += "[=SECONDS]";
    AddRow(&text, name, row.help);
  }
  AddRow(&text, "--help", "alone: show this help");
  AddRow(&text, "--version", "alone: show lenx's version");
  text += "\nExit status:\n";
  constexpr std::size_t kStatusColumn = 8;
  AddRow(&text, "0", "FILE was rewritten; the backup holds the old contents",
         kStatusColumn);
  AddRow(&text, "1", "FILE cannot be opened for update, backed up or made anew",
         kStatusColumn);
  AddRow(&text, "2",
         "nothing to do: a cut of a file not longer than LENGTH, a pad of a "
         "file not shorter, a negative LENGTH, a switch that is none, no line "
         "boundary for --whole-lines",
         kStatusColumn);
  AddRow(&text, "3",
         "an operand missing, an unknown option, or a LENGTH or FILL that is "
         "none; the usage text was shown",
         kStatusColumn);
  AddRow(&text, "255", "the new contents could not be written or made durable",
         kStatusColumn);
  // clang-format off
  text += "Whatever fails, FILE keeps its old contents and an older backup stays;\n";
  text += "standard error says why.\n";
  text += "\nThe manual: man lenx (in lenx's sources: man -l man/lenx.1).\n";
  // clang-format on
  return text;
}

}  // namespace lenx
