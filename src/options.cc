#include "options.h"

#include "ascii.h"

namespace lenx {
namespace {

// The rest of word after prefix, or null when word does not begin with it.
// Plain characters rather than string views: LENX.COM has little room.
const char* After(const char* word, const char* prefix) {
  for (; *prefix != '\0'; ++word, ++prefix) {
    if (*word != *prefix) return nullptr;
  }
  return word;
}

bool IsWord(const char* word, const char* expected) {
  const char* const rest = After(word, expected);
  return rest != nullptr && *rest == '\0';
}

// A word that only a person asking what lenx is, or which one, types; an
// operand like any other whenever it does not stand alone.
bool IsHelpOrVersion(const char* word) {
  return IsWord(word, kHelpWord) || IsWord(word, kVersionWord);
}

// Takes word, which begins with "--", into options; null when it is one,
// otherwise why not.
const char* TakeOption(const char* word, Options* options) {
  for (const OptionRow& row : kOptions) {
    const char* const rest = After(word, row.name);
    if (rest == nullptr) continue;
    std::int64_t wait = kWaitForever;
    if (*rest != '\0') {
      if (*rest != '=') continue;  // another option's longer name
      if (row.takes != Takes::kOptionalSeconds) return "takes no value";
      wait = ParseWaitSeconds(rest + 1);
      if (wait < 0) return "not a whole number of seconds";
    }
    switch (row.option) {
      case Option::kQuiet:
        options->quiet = true;
        break;
      case Option::kWholeLines:
        options->whole_lines = true;
        break;
      case Option::kWait:
        options->lock_wait = wait;
        options->lock_wait_given = true;
        break;
    }
    return nullptr;
  }
  return "unknown option";
}

}  // namespace

const SwitchRow* SwitchFor(char letter, Placement placement) {
  for (const SwitchRow& row : kSwitches) {
    if (row.name[1] == AsciiLower(letter) && row.placement == placement) {
      return &row;
    }
  }
  return nullptr;
}

Options TakeOptions(int* argc, char** argv) {
  Options options;
  int operands_end = 1;  // where the next operand goes
  bool options_ended = false;
  for (int i = 1; i < *argc; ++i) {
    char* const word = argv[i];
    if (options_ended || After(word, "--") == nullptr ||
        IsHelpOrVersion(word)) {
      argv[operands_end++] = word;
      continue;
    }
    if (IsWord(word, kEndOfOptions)) {
      options_ended = true;
      continue;
    }
    const char* const refused = TakeOption(word, &options);
    if (refused != nullptr && options.refused_word == nullptr) {
      options.refused_word = word;
      options.refused_reason = refused;
    }
  }
  if (*argc > 0) {
    argv[operands_end] = nullptr;
    *argc = operands_end;
  }
  return options;
}

std::int64_t ParseWaitSeconds(const char* digits) {
  // 32 bits hold it, which LENX.COM counts in with less code than in 64.
  constexpr std::uint32_t kMostSeconds = 1000000000;
  if (*digits == '\0') return -1;
  std::uint32_t seconds = 0;
  for (; *digits != '\0'; ++digits) {
    if (*digits < '0' || *digits > '9') return -1;
    const std::uint32_t digit = static_cast<std::uint32_t>(*digits - '0');
    if (seconds > (kMostSeconds - digit) / 10) return -1;
    seconds = seconds * 10 + digit;
  }
  return std::int64_t{seconds} * 1000;
}

}  // namespace lenx
