// End-to-end: what lenx makes of its operands, as a script types them: too
// few, the switch, LENGTH and FILL in every form, --help and --version.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli_fixture.h"

namespace lenx::testing {
namespace {

namespace fs = std::filesystem;

class OperandTest : public CliTest {};

// ------------------------------------------------------------ the build

#if defined(__SANITIZE_ADDRESS__)
// A sanitizer's report ends lenx with status 1 unless told otherwise, and 1
// is a status these tests expect: a fault in lenx could pass for a refusal.
// lenx inherits the environment of the tests, so it must carry exit codes of
// their own. (Only the sanitizer build defines __SANITIZE_ADDRESS__.)
TEST(SanitizerBuildTest, ReportsHaveExitCodesOfTheirOwn) {
  const struct {
    const char* variable;
    const char* setting;
  } settings[] = {{"ASAN_OPTIONS", "exitcode=99"},
                  {"UBSAN_OPTIONS", "exitcode=98"}};
  for (const auto& s : settings) {
    SCOPED_TRACE(s.variable);
    const char* value = std::getenv(s.variable);
    ASSERT_NE(value, nullptr);
    EXPECT_NE(std::string_view(value).find(s.setting), std::string_view::npos)
        << value;
  }
}
#endif

// ---------------------------------------------------------- usage and switches

TEST_F(OperandTest, TooFewOperandsShowTheUsageSayWhyAndTouchNothing) {
  Write("data.bin", "12345");
  const struct Case {
    std::vector<std::string> operands;
    std::string reason;
  } cases[] = {
      {{}, "lenx: missing SWITCH, FILE and LENGTH"},
      {{"-cb"}, "lenx: missing FILE and LENGTH"},
      {{"-cb", "data.bin"}, "lenx: missing LENGTH"},
      // A pad needs its fill value.
      {{"-fb", "data.bin", "3"}, "lenx: missing FILL for -fb"},
      {{"-Fe", "data.bin", "9"}, "lenx: missing FILL for -Fe"},
      {{"-x", "data.bin", "3"},
       "lenx: -x: not a switch (-cb, -ce, -fb or -fe)"},
      {{"c", "data.bin", "3"}, "lenx: c: not a switch (-cb, -ce, -fb or -fe)"},
      {{"", "data.bin", "3"}, "lenx: : not a switch (-cb, -ce, -fb or -fe)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.operands));
    const RunResult result = Run(c.operands);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(AfterBanner(result), kUsage);
    EXPECT_EQ(result.errors, c.reason + kErrorLineEnd);
  }
  EXPECT_EQ(Read("data.bin"), "12345");
  EXPECT_EQ(Names(), std::vector<std::string>{"data.bin"});
}

TEST_F(OperandTest, RefusalsLeaveEverythingAsItWas) {
  struct Case {
    std::vector<std::string> operands;
    std::string message;
  } const cases[] = {
      {{"-cb", "data.bin", "10"}, "DATA.BIN is not over 10 bytes."},
      {{"-ce", "data.bin", "11"}, "DATA.BIN is not over 11 bytes."},
      {{"-fb", "data.bin", "10", "32"},
       "DATA.BIN is already longer than 10 bytes."},
      {{"-F", "data.bin", "9", "32"},
       "DATA.BIN is already longer than 9 bytes."},
      // A negative target never passes a pad.
      {{"-fe", "data.bin", "-1", "0"},
       "DATA.BIN is already longer than -1 bytes."},
      {{"-fb", "data.bin", "-9223372036854775808", "0"},
       "DATA.BIN is already longer than -9223372036854775808 bytes."},
      {{"/c", "data.bin", "5"}, "/c is an invalid argument."},
      {{"-x", "data.bin", "5", "0"}, "-x is an invalid argument."},
      {{"c", "data.bin", "5", "0"}, "c is an invalid argument."},
      // A negative cut target makes no sensible file.
      {{"-cb", "data.bin", "-1"}, "DATA.BIN cannot be cut to -1 bytes."},
      {{"-ce", "data.bin", "-9223372036854775808"},
       "DATA.BIN cannot be cut to -9223372036854775808 bytes."},
      // Numbers past 32 bits are what they say, not what they wrap to.
      {{"-ce", "data.bin", "4294967295"},
       "DATA.BIN is not over 4294967295 bytes."},
      {{"-ce", "data.bin", "2147483648"},
       "DATA.BIN is not over 2147483648 bytes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.operands));
    Write("data.bin", "0123456789");
    const RunResult result = Run(c.operands);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(AfterBanner(result), "\r\n\r\n" + c.message + "\r\n");
    EXPECT_EQ(Read("data.bin"), "0123456789");
    EXPECT_EQ(Names(), std::vector<std::string>{"data.bin"});
  }
}

// What a line of lenx's own texts ends with on this host.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(kErrorLineEnd, start)) !=
                        std::string::npos;
       start = end + kErrorLineEnd.size()) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start != text.size()) lines.push_back(text.substr(start));  // unended
  return lines;
}

TEST_F(OperandTest, HelpAndVersionAlone) {
  Write("data.bin", "12345");
  const RunResult help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.errors, "");
  // lenx's own text, not the usage text with its banner.
  EXPECT_EQ(help.output.rfind("Usage: lenx [OPTION]... SWITCH FILE LENGTH "
                              "[FILL]" + kErrorLineEnd,
                              0),
            0u)
      << help.output;
  EXPECT_EQ(help.output.find("Lenx"), std::string::npos);
  const std::vector<std::string> lines = LinesOf(help.output);
  ASSERT_GT(lines.size(), 10u);
  EXPECT_EQ(help.output.substr(help.output.size() - kErrorLineEnd.size()),
            kErrorLineEnd);
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    // Every line ends as this host's lines do, and fits a terminal.
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
    EXPECT_LE(line.size(), 79u);
  }
  // Each switch and option on a line of its own that it begins, the
  // grammar of LENGTH and FILL, each status, and where the manual is.
  const char* const rows[] = {"-cb",    "-ce",       "-fb",           "-fe",
                              "--quiet", "--whole-lines", "--wait[=SECONDS]",
                              "--help", "--version", "0 ",           "1 ",
                              "2 ",     "3 ",        "255 "};
  for (const char* row : rows) {
    SCOPED_TRACE(row);
    bool found = false;
    for (const std::string& line : lines) {
      found = found || line.rfind(std::string("  ") + row, 0) == 0;
    }
    EXPECT_TRUE(found) << help.output;
  }
  for (const char* text : {"0x100000", "1KiB", "0x00 to 0xFF", "-1 to -128",
                           "man lenx", "after -- every word is an operand"}) {
    EXPECT_NE(help.output.find(text), std::string::npos) << text;
  }
  for (const char* other : {"-h", "-?", "/?"}) {
    SCOPED_TRACE(other);
    const RunResult result = Run({other});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, help.output);
    EXPECT_EQ(result.errors, "");
  }
  const RunResult version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output,
            std::string("lenx ") + LENX_EXPECTED_VERSION + kErrorLineEnd);
  EXPECT_EQ(version.errors, "");

  // With anything else they are what they always were.
  const std::vector<std::vector<std::string>> too_few = {
      {"--version", "data.bin"},
      {"--help", "data.bin"},
      {"--HELP"},
      {"-H"},
      {"--vers"},
      {"-v"},
  };
  for (const auto& operands : too_few) {
    SCOPED_TRACE(Joined(operands));
    const RunResult result = Run(operands);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(AfterBanner(result), kUsage);
  }
  // Three operands are too few for any switch but a cut; with four, the
  // switch is refused as any other that is neither a cut nor a pad.
  for (const char* word : {"--help", "--version", "-h", "/?"}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(Run({word, "data.bin", "3"}).status, 3);
    const RunResult result = Run({word, "data.bin", "3", "0"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(AfterBanner(result),
              "\r\n\r\n" + std::string(word) + " is an invalid argument.\r\n");
  }
  EXPECT_EQ(Read("data.bin"), "12345");
  EXPECT_EQ(Names(), std::vector<std::string>{"data.bin"});
}

// ------------------------------------------------------------ numbers

// Every form of LENGTH, end to end, on a cut of a file of kLongFile bytes:
// what lenx reads the text as decides the outcome, which is worked out here
// from the value alone, as a script would expect it.
constexpr std::int64_t kLongFile = 3000000;
constexpr std::optional<std::int64_t> kNotALength = std::nullopt;

TEST_F(OperandTest, LengthsMeanWhatTheySay) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> value;  // nullopt: refused
  } const cases[] = {
      {"2999999", 2999999},
      {"0", 0},
      {"+17", 17},
      {"000123", 123},
      {" \t\n\v\f\r77 \t\n\v\f\r", 77},
      {"1k", 1024},
      {"1K", 1024},
      {"1KiB", 1024},
      {"1kiB", 1024},
      {"1kB", 1000},
      {"1KB", 1000},
      {"2m", 2097152},
      {"2MiB", 2097152},
      {"2MB", 2000000},
      {"1g", std::int64_t{1} << 30},
      {"1GiB", std::int64_t{1} << 30},
      {"1GB", 1000000000},
      {"5t", std::int64_t{5} << 40},
      {"5TB", 5000000000000},
      {"3P", std::int64_t{3} << 50},
      {"3pB", 3000000000000000},
      {"7E", std::int64_t{7} << 60},
      {"9EB", 9000000000000000000},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"4294967396", 4294967396},  // once 100
      {"-1", -1},
      {"-1k", -1024},
      {"-8E", std::numeric_limits<std::int64_t>::min()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", kNotALength},
      {"-9223372036854775809", kNotALength},
      {"8E", kNotALength},
      {"99999999999999999999", kNotALength},
      {"", kNotALength},
      {" ", kNotALength},
      {"abc", kNotALength},
      {"42x", kNotALength},
      {"1e3", kNotALength},
      {"2024.log", kNotALength},
      {"1.5M", kNotALength},
      {"10 k", kNotALength},
      {"- 42", kNotALength},
      {"+-42", kNotALength},
      {"0x100", 256},
      {"0X2dc6BF", 2999999},
      {" -0x10 ", -16},
      {"0x2dc6c0", kLongFile},
      {"0x", kNotALength},
      {"0xg", kNotALength},
      {"0x1k", kNotALength},
      {"1b", kNotALength},
      {"1KIB", kNotALength},
      {"1Kb", kNotALength},
      {"1kiBB", kNotALength},
  };
  const std::string old_contents = SomeBytes(kLongFile, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    Write("data.bin", old_contents);
    fs::remove(At("data.BAK"));
    const RunResult result = Run({"-ce", "data.bin", c.text});
    if (!c.value) {
      EXPECT_EQ(result.status, 3);
      EXPECT_EQ(AfterBanner(result), "\r\n" + kUsage);
      EXPECT_EQ(result.errors,
                "lenx: " + c.text + ": not a length in bytes" + kErrorLineEnd);
    } else if (*c.value < 0) {
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(AfterBanner(result), "\r\n\r\nDATA.BIN cannot be cut to " +
                                         std::to_string(*c.value) +
                                         " bytes.\r\n");
    } else if (*c.value >= kLongFile) {
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(AfterBanner(result), "\r\n\r\nDATA.BIN is not over " +
                                         std::to_string(*c.value) +
                                         " bytes.\r\n");
    } else {
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(AfterBanner(result), CutLine("DATA.BIN", "end", *c.value));
      EXPECT_BYTES(Read("data.bin"),
                   old_contents.substr(0, static_cast<std::size_t>(*c.value)));
      EXPECT_BYTES(Read("data.BAK"), old_contents);
      continue;
    }
    // Refused, whatever the reason: nothing was touched.
    EXPECT_BYTES(Read("data.bin"), old_contents);
    EXPECT_EQ(Names(), std::vector<std::string>{"data.bin"});
  }
}

TEST_F(OperandTest, FillBytesMeanWhatTheySay) {
  struct Case {
    std::string text;
    std::optional<int> byte;  // nullopt: refused
  } const cases[] = {
      {"0", 0},     {"32", 32},    {"255", 255},  {"+65", 65},
      {"0065", 65}, {" 9\t", 9},   {"-1", 255},   {"-128", 128},
      {"0x00", 0},  {"0x7f", 127}, {"0XFF", 255}, {"0xA", 10},
      {"256", {}},  {"288", {}},   {"-0", {}},    {"-129", {}},
      {"", {}},     {" ", {}},     {"x", {}},     {"A", {}},
      {"0x", {}},   {"0x100", {}}, {"0xFG", {}},  {"+0x1", {}},
      {"1k", {}},   {"3 2", {}},   {"1.0", {}},   {"4294967295", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    Write("data.bin", "0123456789");
    fs::remove(At("data.BAK"));
    const RunResult result = Run({"-fe", "data.bin", "13", c.text});
    if (c.byte) {
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(AfterBanner(result), PadLine("DATA.BIN", "end", 13));
      EXPECT_BYTES(Read("data.bin"),
                   "0123456789" + std::string(3, static_cast<char>(*c.byte)));
      EXPECT_EQ(Read("data.BAK"), "0123456789");
    } else {
      EXPECT_EQ(result.status, 3);
      EXPECT_EQ(AfterBanner(result), "\r\n" + kUsage);
      EXPECT_EQ(result.errors, "lenx: " + c.text +
                                   ": not a fill byte (0-255 or 0x00-0xFF)" +
                                   kErrorLineEnd);
      EXPECT_EQ(Read("data.bin"), "0123456789");
      EXPECT_EQ(Names(), std::vector<std::string>{"data.bin"});
    }
  }
}

// Where the numbers are read among the other checks: after the file is
// found, before any refusal, and the fill only for a pad.
TEST_F(OperandTest, NumbersAreCheckedAfterTheFileAndBeforeEverythingElse) {
  struct Case {
    std::vector<std::string> operands;
    int status;
    std::string after_banner;
    std::string errors;  // without its line end; empty: none
  };
  // One row a case, as a table reads.
  // clang-format off
  std::vector<Case> cases = {
      {{"-ce", "missing.bin", "abc"}, 1, "\r\n",
       "lenx: missing.bin: No such file or directory"},
      {{"-fe", "missing.bin", "20", "256"}, 1, "\r\n",
       "lenx: missing.bin: No such file or directory"},
      // Before the switch's own refusal.
      {{"-x", "data.bin", "abc", "0"}, 3, "\r\n" + kUsage,
       "lenx: abc: not a length in bytes"},
      // Before the pad's refusal of a length the file already has.
      {{"-fe", "data.bin", "5", "300"}, 3, "\r\n" + kUsage,
       "lenx: 300: not a fill byte (0-255 or 0x00-0xFF)"},
      {{"-fb", "data.bin", "x", "y"}, 3, "\r\n" + kUsage,
       "lenx: x: not a length in bytes"},
      // A cut reads no fill, and an invalid switch none either.
      {{"-ce", "data.bin", "4", "not a byte"}, 0,
       CutLine("DATA.BIN", "end", 4), "lenx: not a byte: extra operand, ignored"},
      {{"-x", "data.bin", "4", "not a byte"}, 2,
       "\r\n\r\n-x is an invalid argument.\r\n", ""},
  };
  // clang-format on
  if (!kOnWindows) {
    // The reason shows the operand as typed, on one line.
    cases.push_back({{"-ce", "data.bin", "4\n5"},
                     3,
                     "\r\n" + kUsage,
                     "lenx: 4?5: not a length in bytes"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.operands));
    Write("data.bin", "0123456789");
    fs::remove(At("data.BAK"));
    const RunResult result = Run(c.operands);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(AfterBanner(result), c.after_banner);
    if (kOnWindows && c.status == 1) {
      // The system's own words for a missing file differ there.
      EXPECT_EQ(result.errors.rfind("lenx: missing.bin: ", 0), 0u)
          << result.errors;
    } else {
      EXPECT_EQ(result.errors,
                c.errors.empty() ? "" : c.errors + kErrorLineEnd);
    }
    if (c.status != 0) {
      EXPECT_EQ(Read("data.bin"), "0123456789");
      EXPECT_EQ(Names(), std::vector<std::string>{"data.bin"});
    }
  }
}

TEST_F(OperandTest, FilesOfFourGigabytesAreMeasuredInFull) {
  // Sparse, so that it costs no disk: marked at both ends, zeros between.
  const std::int64_t size = (std::int64_t{1} << 32) + 4096 + 7;
  {
    std::fstream file(At("big.img"), std::ios::binary | std::ios::out);
    file << "HEAD";
  }
  fs::resize_file(At("big.img"), static_cast<std::uintmax_t>(size - 4));
  {
    std::ofstream file(At("big.img"), std::ios::binary | std::ios::app);
    file << "TAIL";
  }
  RunResult result = Run({"-fe", "big.img", "2147483647", "0"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(AfterBanner(result),
            "\r\n\r\nBIG.IMG is already longer than 2147483647 bytes.\r\n");
  // Refused at exactly its length, past 4 GiB, by both kinds.
  const std::string length = std::to_string(size);
  result = Run({"-fe", "big.img", length, "0"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(AfterBanner(result),
            "\r\n\r\nBIG.IMG is already longer than " + length + " bytes.\r\n");
  result = Run({"-ce", "big.img", length});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(AfterBanner(result),
            "\r\n\r\nBIG.IMG is not over " + length + " bytes.\r\n");

  result = Run({"-cb", "big.img", "6"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(Read("big.img"), std::string("\0\0TAIL", 6));
  EXPECT_EQ(fs::file_size(At("big.BAK")), static_cast<std::uintmax_t>(size));
}

}  // namespace
}  // namespace lenx::testing
