#include "options.h"

#include <string_view>

namespace lenx {
namespace {

char LowerCase(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A word that only a person asking what lenx is, or which one, types; an
// operand for the design's checks whenever it does not stand alone.
bool IsHelpOrVersion(std::string_view word) {
  return word == "--help" || word == "--version";
}

// Takes word, which begins with "--", into options; false when it names no
// option or gives one what it does not take, with the reason in *reason.
bool TakeOption(std::string_view word, Options* options, std::string* reason) {
  for (const OptionRow& row : kOptions) {
    const std::string_view name(row.name);
    if (word.substr(0, name.size()) != name) continue;
    const std::string_view rest = word.substr(name.size());
    std::int64_t wait = kWaitForever;
    if (!rest.empty()) {
      if (rest.front() != '=') continue;  // another option's longer name
      if (row.takes != Takes::kOptionalSeconds) {
        *reason = "takes no value";
        return false;
      }
      const std::string value(rest.substr(1));
      wait = ParseWaitSeconds(value.c_str());
      if (wait < 0) {
        *reason = "not a whole number of seconds";
        return false;
      }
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
    return true;
  }
  *reason = "unknown option";
  return false;
}

}  // namespace

const SwitchRow* SwitchFor(char letter, Placement placement) {
  for (const SwitchRow& row : kSwitches) {
    if (row.name[1] == LowerCase(letter) && row.placement == placement) {
      return &row;
    }
  }
  return nullptr;
}

CommandWords::CommandWords(int argc, char** argv) {
  words_.push_back(argc > 0 ? argv[0] : nullptr);
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word(argv[i]);
    if (options_ended || word.substr(0, 2) != "--" || IsHelpOrVersion(word)) {
      words_.push_back(argv[i]);
      continue;
    }
    if (word == kEndOfOptions) {
      options_ended = true;
      continue;
    }
    std::string reason;
    if (!TakeOption(word, &options_, &reason) &&
        options_.refused_word.empty()) {
      options_.refused_word = std::string(word);
      options_.refused_reason = reason;
    }
  }
  words_.push_back(nullptr);
}

std::int64_t ParseWaitSeconds(const char* text) {
  constexpr std::int64_t kMostSeconds = 1000000000;
  const std::string_view digits(text);
  if (digits.empty()) return -1;
  std::int64_t seconds = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return -1;
    seconds = seconds * 10 + (c - '0');
    if (seconds > kMostSeconds) return -1;
  }
  return seconds * 1000;
}

}  // namespace lenx
