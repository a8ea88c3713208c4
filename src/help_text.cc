#include "help_text.h"

#include <cstddef>
#include <string>

#include "options.h"

namespace lenx {
namespace {

// A row of a table of names and what they do: the name, then its text from
// one column on, wrapped at blanks to fit a terminal of 80 columns.
void WriteRow(void (*write_line)(std::string_view), std::string_view name,
              std::string_view help, std::size_t column = 22) {
  constexpr std::size_t kWidth = 79;
  std::string line = "  ";
  line += name;
  for (;;) {
    line.resize(line.size() + 1 < column ? column : line.size() + 1, ' ');
    const std::size_t room = kWidth - line.size();
    if (help.size() <= room) break;
    std::size_t cut = help.rfind(' ', room);
    if (cut == std::string_view::npos) cut = help.find(' ');
    if (cut == std::string_view::npos) break;
    line += help.substr(0, cut);
    write_line(line);
    line.clear();
    help.remove_prefix(cut + 1);
  }
  line += help;
  write_line(line);
}

}  // namespace

void WriteHelp(void (*write_line)(std::string_view)) {
  const auto say = write_line;
  // clang-format off
  say("Usage: lenx [OPTION]... SWITCH FILE LENGTH [FILL]");
  say("  or:  lenx --help | --version");
  say("Brings FILE to exactly LENGTH bytes. The new contents are written beside");
  say("FILE and switched in; the old ones are kept as FILE's backup, its name with");
  say(".BAK for its extension.");
  say("");
  say("Switches (the c and the f may be capitals; only a small b means the start):");
  // clang-format on
  for (const SwitchRow& row : kSwitches) WriteRow(say, row.name, row.help);
  // clang-format off
  say("");
  say("LENGTH is a whole number of bytes, with an optional sign and blanks around");
  say("it: decimal, with an optional suffix K M G T P E in either case, alone or");
  say("with iB in powers of 1024 (1k = 1KiB = 1024), with B in powers of 1000");
  say("(1kB = 1000); or 0x and hexadecimal digits, without a suffix (0x100000).");
  say("FILL is one byte: 0 to 255, -1 to -128 (255 to 128), or 0x00 to 0xFF.");
  say("");
  say("Options, anywhere on the command line; after -- every word is an operand:");
  // clang-format on
  for (const OptionRow& row : kOptions) {
    std::string name = row.name;
    if (row.takes == Takes::kOptionalSeconds) name += "[=SECONDS]";
    WriteRow(say, name, row.help);
  }
  WriteRow(say, kHelpWord, "alone: show this help");
  WriteRow(say, kVersionWord, "alone: show lenx's version");
  say("");
  say("Exit status:");
  constexpr std::size_t kStatusColumn = 8;
  WriteRow(say, "0", "FILE was rewritten; the backup holds the old contents",
           kStatusColumn);
  WriteRow(say, "1", "FILE cannot be opened for update, backed up or made anew",
           kStatusColumn);
  WriteRow(say, "2",
           "nothing to do: a cut of a file not longer than LENGTH, a pad of a "
           "file not shorter, a negative LENGTH, a switch that is none, no "
           "line boundary for --whole-lines",
           kStatusColumn);
  WriteRow(say, "3",
           "an operand missing, an unknown option, or a LENGTH or FILL that "
           "is none; the usage text was shown",
           kStatusColumn);
  WriteRow(say, "255", "the new contents could not be written or made durable",
           kStatusColumn);
  // clang-format off
  say("Whatever fails, FILE keeps its old contents and an older backup stays;");
  say("standard error says why.");
  say("");
  say("The manual: man lenx (in lenx's sources: man -l man/lenx.1).");
  // clang-format on
}

}  // namespace lenx
