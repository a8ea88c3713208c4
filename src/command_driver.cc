#include "command_driver.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "file_rewriter.h"
#include "help_text.h"
#include "host.h"
#include "host_limits.h"
#include "number.h"
#include "options.h"
#include "recovery.h"
#include "run_lock.h"
#include "texts.h"
#include "whole_lines.h"
#include "working_names.h"

namespace lenx {
namespace {

// The words that ask what lenx is for, the way Linux and cmd users ask it.
bool AsksForHelp(std::string_view operand) {
  return operand == kHelpWord || operand == "-h" || operand == "-?" ||
         operand == "/?";
}

// lenx's own help goes out a line at a time, so that each line ends as the
// host's lines do.
[[noreturn]] void ShowHelp() {
  WriteHelp(SayLine);
  Stop(kExitSuccess);
}

// Why the operands are too few for the switch, on standard error, before
// the usage text says how to call lenx.
[[noreturn]] void RefuseTooFew(int operand_count, char** argv) {
  switch (operand_count) {
    case 0:
      Explain("missing SWITCH, FILE and LENGTH");
      break;
    case 1:
      Explain("missing FILE and LENGTH");
      break;
    case 2:
      Explain("missing LENGTH");
      break;
    default: {
      const std::optional<SwitchMeaning> meaning = ReadSwitch(argv[1]);
      if (meaning && meaning->kind == Kind::kPad) {
        Explain(std::string("missing FILL for ") + argv[1]);
      } else {
        Complain(argv[1], "not a switch (-cb, -ce, -fb or -fe)");
      }
    }
  }
  Stop(kExitUsage, UsageText());
}

// Operands past those the switch uses are ignored, as scripts may rely on,
// but named, as they are most likely a slip: a second file that was never
// rewritten.
void NameIgnoredOperands(int operand_count, char** argv) {
  const std::optional<SwitchMeaning> meaning = ReadSwitch(argv[1]);
  if (!meaning) return;  // refused as an invalid argument
  const int used = SwitchFor(argv[1][1], meaning->placement)->operands;
  for (int i = used + 1; i <= operand_count; ++i) {
    Complain(argv[i], "extra operand, ignored");
  }
}

// A cut that keeps whole lines keeps, of LENGTH, what ends at a line
// boundary; without one there is nothing to keep, and nothing changes.
std::int64_t WholeLinesKept(Handle file, const std::string& typed_path,
                            const Operation& operation) {
  std::int64_t kept = -1;
  std::string reason;
  if (!WholeLinesLength(file, operation.current_length, operation.target_length,
                        operation.placement, &kept, &reason)) {
    (void)Close(file, nullptr);  // opened for reading only
    Fail(kExitWriteFailure, typed_path, reason);
  }
  if (kept < 0) {
    (void)Close(file, nullptr);  // opened for reading only
    Fail(kExitRefused, typed_path,
         "no line boundary within " + Decimal(operation.target_length) +
             " bytes");
  }
  return kept;
}

// A misuse of the command line found once its file is reached: a LENGTH or
// FILL that says something else than it seems to (a slip of the keyboard,
// an empty variable, a name split at a blank), which must never become a
// number that changes the file, or an option the switch does not take.
// Status 3 and the usage text; standard error names the word.
[[noreturn]] void RefuseMisuse(const char* text, std::string_view reason) {
  Fail(kExitUsage, text, reason, UsageText());
}

// The check's file is closed before every refusal, as it must be left
// exactly as it was found.
[[noreturn]] void Refuse(Handle file, const std::string& message) {
  (void)Close(file, nullptr);  // opened for reading only; closing loses nothing
  Stop(kExitRefused, std::string(kLineEnd) + message + std::string(kLineEnd));
}

// The file cannot be rewritten: status 1, no console text of its own, and
// the reason on standard error.
[[noreturn]] void FailCheck(const char* typed_path, const std::string& reason) {
  Fail(kExitFileFailure, typed_path, reason);
}

// A name that the system would not take as it is typed names no one file
// that lenx could rewrite and back up under the name it shows.
void RefuseUnlessAnEntry(const Place& place, const char* typed_path) {
  // By TypedName; "a.txt." opens a.txt, whose backup is not the one lenx
  // would name, and the name a.txt follows.
  static constexpr const char* kRefusals[] = {
      nullptr, kNotARegularFile, kNamesADirectory, kWildcard,
      kAnotherSpellingOf};
  static_assert(sizeof kRefusals / sizeof *kRefusals ==
                static_cast<int>(TypedName::kTrimmed) + 1);
  if (place.typed_name == TypedName::kEntry) return;
  std::string reason = kRefusals[static_cast<int>(place.typed_name)];
  if (place.typed_name == TypedName::kTrimmed) reason += place.name;
  FailCheck(typed_path, reason);
}

// Reaches the directory that holds the file and takes its lock, so that no
// other run changes the names there while this one looks at them.
void ReachTheFile(const char* typed_path, Place* place) {
  std::vector<std::uint32_t> link_owners;
  std::string reason;
  if (!ReachPlace(typed_path, place, &link_owners, &reason)) {
    FailCheck(typed_path, reason);
  }
  RefuseUnlessAnEntry(*place, typed_path);
  // Root following a link that someone else may change would act on
  // whatever file that user chooses, as careful root tools know.
  if (Privileged()) {
    for (const std::uint32_t owner : link_owners) {
      if (owner != EffectiveUser()) {
        FailCheck(typed_path,
                  "a link owned by another user is not followed as root");
      }
    }
  }
  if (IsWorkingName(place->name)) {
    FailCheck(typed_path, "is a name lenx keeps for a rewrite under way");
  }
  // Where the system will not say, working names are not shortened, and
  // the copy takes the way that works everywhere.
  place->storage_known = StorageOf(place->directory, &place->storage, nullptr);
  LockDirectory(*place, typed_path);
}

// Only the owner and root may rewrite a file: the new file must be given
// the old one's owner and group, and only a lease taken by one of them sees
// the programs that write the file. Anyone else is refused before anything
// of theirs, or of a stopped run's, is touched.
void RequireOwnerOrRoot(const FileFacts& found, const char* typed_path) {
  if (Privileged()) return;
  if (found.owner != EffectiveUser()) {
    FailCheck(typed_path, "belongs to another user (" + Decimal(found.owner) +
                              "); only its owner or root can rewrite it");
  }
  if (!MayGiveGroup(found.group)) {
    FailCheck(typed_path, "belongs to group " + Decimal(found.group) +
                              ", which this user is not in; only root can "
                              "rewrite it and keep its group");
  }
}

// The numbers, read before anything beside the file is touched: a bad one
// changes nothing. Only a pad has a fill byte.
struct Numbers {
  std::int64_t target_length = 0;
  unsigned char fill = 0;
};
Numbers ReadNumbers(char** argv, const std::optional<SwitchMeaning>& meaning) {
  Numbers numbers;
  const std::optional<std::int64_t> length =
      ParseTargetLength(argv[3], kLargestLength);
  if (!length) RefuseMisuse(argv[3], "not a length in bytes");
  numbers.target_length = *length;
  if (meaning && meaning->kind == Kind::kPad) {
    const std::optional<unsigned char> fill_byte = ParseFillByte(argv[4]);
    if (!fill_byte) {
      RefuseMisuse(argv[4], "not a fill byte (0-255 or 0x00-0xFF)");
    }
    numbers.fill = *fill_byte;
  }
  return numbers;
}

// The file, opened for the check and locked against every other run, and
// what was found beside it.
struct Opened {
  Handle file = kNoHandle;
  FileFacts found;
  bool file_locked = false;
  bool working_names_free = false;
  BackupSeen backup;
};

// A missing file with nothing of a stopped run's beside it is a file that
// cannot be opened, whatever the other operands say. The file is opened
// here, once, for the check; where it cannot be, the check says why after
// the numbers. Returns whether the file's name is free (with a stopped
// run's old contents beside it).
bool RequireFileOrLeftovers(const Place& place, const char* typed_path,
                            Opened* opened) {
  std::string reason;
  opened->file = OpenExisting(place, &opened->found, &reason);
  if (opened->file != kNoHandle) return false;
  FileFacts facts;
  if (LookUp(place, place.name, &facts, nullptr) != NameState::kFree) {
    return false;
  }
  if (LookUp(place, OldContentsNameFor(place), &facts, nullptr) ==
      NameState::kFree) {
    FailCheck(typed_path, reason);
  }
  return true;
}

// Locks the file against every other run, once a stopped run's leftovers
// beside it are finished or refused.
void OpenAndRecover(const Place& place, const char* typed_path,
                    bool name_free, Opened* opened) {
  if (name_free) PutBackMovedAsideFile(place, typed_path);
  opened->file = OpenLocked(place, typed_path, &opened->found,
                            &opened->file_locked, &opened->backup,
                            opened->file);
  RequireOwnerOrRoot(opened->found, typed_path);
  if (FinishEarlierRewrite(place, opened->found, typed_path,
                           &opened->working_names_free)) {
    // Names that were removed linger where open files keep them (Windows)
    // until the file is closed; and the file is measured afresh.
    (void)Close(opened->file, nullptr);  // opened for reading only
    if (kFilesCanBeLocked && opened->backup.held != kNoHandle) {
      (void)Close(opened->backup.held, nullptr);  // held to lock only
      opened->backup.held = kNoHandle;
    }
    opened->file = OpenLocked(place, typed_path, &opened->found,
                              &opened->file_locked, &opened->backup);
  }
}

// The options, taken out before the operands are counted, and lenx's own
// --version and --help, which end the run.
Options ReadOptions(int* argc, char** argv) {
  const Options options = TakeOptions(argc, argv);
  SetQuiet(options.quiet);
  SetLockWait(options.lock_wait, options.lock_wait_given);
  const int operand_count = *argc - 1;
  const bool alone = options.refused_word == nullptr && operand_count == 1;
  if (alone && std::string_view(argv[1]) == kVersionWord) {
    SayLine("lenx " LENX_VERSION);
    Stop(kExitSuccess);
  }
  if (alone && AsksForHelp(argv[1])) ShowHelp();
  return options;
}

// The banner, then the usage text for a command line that does not say
// enough (status 3); the operands a switch does not use are named.
void CheckOperandCount(const Options& options, int argc, char** argv) {
  const int operand_count = argc - 1;
  WriteBanner();
  if (options.refused_word != nullptr) {
    Complain(options.refused_word, options.refused_reason);
    Stop(kExitUsage, UsageText());
  }
  if (!OperandsSuffice(operand_count, argc > 1 ? argv[1] : "")) {
    RefuseTooFew(operand_count, argv);
  }
  NameIgnoredOperands(operand_count, argv);
  Say(kLineEnd);
}

// What the operands ask for, read before anything beside the file is
// touched: the switch, the file's place (reached and locked), and the
// numbers, a bad one refused with status 3.
struct Request {
  const char* switch_text;
  const char* typed_path;
  std::optional<SwitchMeaning> meaning;
  bool whole_lines;
  Place place;
  bool name_free;
  Numbers numbers;
};
Request ReadRequest(const Options& options, char** argv, Opened* opened) {
  Request request{
      argv[1], argv[2],  ReadSwitch(argv[1]), options.whole_lines, Place(),
      false,   Numbers()};
  ReachTheFile(request.typed_path, &request.place);
  request.name_free =
      RequireFileOrLeftovers(request.place, request.typed_path, opened);
  if (request.whole_lines && request.meaning &&
      request.meaning->kind == Kind::kPad) {
    RefuseMisuse("--whole-lines", "only for -cb and -ce");
  }
  request.numbers = ReadNumbers(argv, request.meaning);
  return request;
}

// What would keep the file from being rewritten, found before anything is
// made: status 1.
void CheckMayBeRewritten(const Request& request, const Opened& opened) {
  const char* typed_path = request.typed_path;
  std::string reason;
  if (!MayWrite(request.place, &reason)) FailCheck(typed_path, reason);
  // Such a file could not be opened to be rewritten, nor backed up.
  if (opened.found.append_only) FailCheck(typed_path, "is append-only");
  // A program that goes on writing into the file would be writing into the
  // backup, which the next run replaces.
  if (opened.found.open_for_writing) FailCheck(typed_path, kOpenForWriting);
  if (opened.found.has_capabilities && !MaySetCapabilities()) {
    FailCheck(typed_path,
              "has file capabilities, which the new file cannot keep without "
              "CAP_SETFCAP");
  }
}

// A request that would not change the file's length the way it asks, or
// whose switch is neither a cut nor a pad: status 2, the file untouched.
void RefuseWhatChangesNothing(const Request& request, const Opened& opened) {
  const std::optional<SwitchMeaning>& meaning = request.meaning;
  const std::string shown_name = ShownName(request.place.path);
  const std::int64_t target_length = request.numbers.target_length;
  const std::int64_t current_length = opened.found.length;
  if (meaning && meaning->kind == Kind::kCut &&
      current_length <= target_length) {
    Refuse(opened.file, NotOverText(shown_name, target_length));
  }
  if (meaning && meaning->kind == Kind::kPad &&
      current_length >= target_length) {
    Refuse(opened.file, AlreadyLongerText(shown_name, target_length));
  }
  if (!meaning) {
    Refuse(opened.file, InvalidArgumentText(request.switch_text));
  }
  // Every length is above a negative target, so the check above lets such a
  // cut through; there is no sensible file to make of it.
  if (meaning->kind == Kind::kCut && target_length < 0) {
    Refuse(opened.file, CannotBeCutText(shown_name, target_length));
  }
}

Operation MakeOperation(const Request& request, const Opened& opened) {
  Operation operation{request.meaning->kind,
                      request.meaning->placement,
                      request.numbers.target_length,
                      opened.found.length,
                      request.place,
                      request.typed_path,
                      opened.file,
                      opened.found,
                      request.numbers.fill};
  operation.file_locked = opened.file_locked;
  operation.working_names_free = opened.working_names_free;
  if (kFilesCanBeLocked) operation.backup = &opened.backup;
  if (request.whole_lines) {
    operation.target_length =
        WholeLinesKept(opened.file, request.typed_path, operation);
  }
  return operation;
}

}  // namespace

std::optional<SwitchMeaning> ReadSwitch(const char* switch_text) {
  const std::string_view text(switch_text);
  if (text.size() < 2 || text[0] != '-') return std::nullopt;
  const Placement placement =
      (text.size() > 2 && text[2] == 'b') ? Placement::kStart : Placement::kEnd;
  const SwitchRow* row = SwitchFor(text[1], placement);
  if (row == nullptr) return std::nullopt;
  return SwitchMeaning{row->kind, row->placement};
}

bool OperandsSuffice(int operand_count, const char* switch_text) {
  if (operand_count < 3) return false;
  if (operand_count > 3) return true;
  // Only the second character counts here: "/c" is enough for a cut's
  // three, and is refused later as the invalid switch it is.
  const std::string_view text(switch_text);
  if (text.size() < 2) return false;
  const SwitchRow* row = SwitchFor(text[1], Placement::kEnd);
  return row != nullptr && row->operands <= operand_count;
}

int RunCommand(int argc, char** argv) {
  const Options options = ReadOptions(&argc, argv);
  CheckOperandCount(options, argc, argv);
  Opened opened;
  const Request request = ReadRequest(options, argv, &opened);
  OpenAndRecover(request.place, request.typed_path, request.name_free,
                 &opened);
  CheckMayBeRewritten(request, opened);
  RefuseWhatChangesNothing(request, opened);
  return Rewrite(MakeOperation(request, opened));
}

}  // namespace lenx
