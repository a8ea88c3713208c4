// End-to-end: runs the built lenx in a fresh directory and compares exactly
// what a script would see: the console bytes, the exit status, the file and
// its backup.
#include <gtest/gtest.h>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max, not the macros
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lenx_runner.h"
#include "test_files.h"

namespace lenx::testing {
namespace {

namespace fs = std::filesystem;

// Cases that mean something on one host only say so with this; the rest run
// on both.
#ifdef _WIN32
constexpr bool kOnWindows = true;
#else
constexpr bool kOnWindows = false;
#endif

// The line end of this host's standard error and of --version.
const std::string kErrorLineEnd = kOnWindows ? "\r\n" : "\n";

const std::string kUsage =
    "\r\nUsage: LenxD -[[c|f]b|e] <filename> [fill_character]"
    "\r\n-c = cut size    -f = fill size    b = at beginning    e = at end\r\n"
    "\r\nIf -f is specified then ASCII value of fill_character is required.\r\n"
    "\r\nLenx2 -cb mylog.log 500000 ..... cuts bytes off the start of the file "
    "MYLOG.LOG"
    "\r\n                                 such that the file is 500000 bytes."
    "\r\nLenx2 -ce mydata.dat 40000 ..... cuts bytes off the end of the file "
    "MYDATA.DAT"
    "\r\n                                 such that the file is 40000 bytes."
    "\r\nLenx2 -fb mydata.dat 40000 32 .. fills MYDATA.DAT at the start of the "
    "file"
    "\r\n                                 with ASCII 32 to a maximum of 40000 "
    "bytes."
    "\r\nLenx2 -fe mydata.dat 50000 0 ... fills MYDATA.DAT at the end of the "
    "file with"
    "\r\n                                 ASCII 0 (NULL) to a maximum of 50000 "
    "bytes.\r\n"
    "\r\nIf -c is used & the file is less than the length given then nothing "
    "happens"
    "\r\nand the errorlevel 2 is returned.If -f is used & the file is greater "
    "than the"
    "\r\nlength given then nothing happens and the errorlevel 2 is returned. "
    "If the"
    "\r\nfile is not found or cannot be renamed to *.BAK then the errorlevel 1 "
    "is"
    "\r\nreturned. If the action requested is successful then the errorlevel "
    "0 is"
    "\r\nreturned.\r\n";

// What every run prints first: the name and version, the build's date and
// time, and the ownership notice on a line of its own. In the shape, A is a
// capital, a a small letter, 9 a digit and _ a digit or a space.
constexpr std::string_view kBannerShape =
    "\r\nLenxD - v.100 [DOS] :: Aaa _9 9999 @ 99:99:99\r\n";

bool FitsShape(char c, char shape) {
  switch (shape) {
    case 'A':
      return c >= 'A' && c <= 'Z';
    case 'a':
      return c >= 'a' && c <= 'z';
    case '9':
      return c >= '0' && c <= '9';
    case '_':
      return c == ' ' || (c >= '0' && c <= '9');
    default:
      return c == shape;
  }
}

// The console output after the banner, or a text that cannot match any
// expectation when the banner is not there.
std::string AfterBanner(const RunResult& result) {
  const std::string& out = result.output;
  const std::string no_banner = "<no banner in: " + out + ">";
  if (out.size() < kBannerShape.size()) return no_banner;
  for (std::size_t i = 0; i < kBannerShape.size(); ++i) {
    if (!FitsShape(out[i], kBannerShape[i])) return no_banner;
  }
  const std::size_t notice_end = out.find('\r', kBannerShape.size());
  const std::string notice =
      out.substr(kBannerShape.size(), notice_end - kBannerShape.size());
  if (notice.find("lenx authors") == std::string::npos) return no_banner;
  return notice_end == std::string::npos ? "" : out.substr(notice_end);
}

// The operands as a script would type them, to tell the rows of a table
// apart.
std::string Joined(const std::vector<std::string>& operands) {
  std::string line;
  for (const std::string& operand : operands) {
    if (!line.empty()) line += ' ';
    line += operand;
  }
  return line.empty() ? "(none)" : line;
}

std::string CutLine(const std::string& name, const char* where, long target) {
  return "\r\n\r\nCutting " + name + " from " + where + " down to " +
         std::to_string(target) + " bytes.\r\n";
}

std::string PadLine(const std::string& name, const char* where, long target) {
  return "\r\n\r\nPadding " + name + " at " + where + " up to " +
         std::to_string(target) + " bytes.\r\n";
}

#ifndef _WIN32
// A Unix socket bound at path; its descriptor, or -1.
int MakeSocket(const fs::path& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string name = path.string();
  if (fd < 0 || name.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}
#endif

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = MakeScratchDirectory("lenx-test-");
    ASSERT_FALSE(directory_.empty()) << "no test directory";
    // The unprivileged runs must be able to work in it too.
    fs::permissions(directory_, fs::perms::all);
  }

  void TearDown() override {
    if (directory_.empty()) return;
    // Directories made read-only by a test would keep their contents, and
    // Windows deletes no read-only file.
    for (const auto& entry : fs::recursive_directory_iterator(directory_)) {
      if (entry.is_symlink()) continue;  // may lead nowhere, or round
      if (entry.is_directory() || entry.is_regular_file()) {
        fs::permissions(entry.path(), fs::perms::all);
      }
    }
    fs::remove_all(directory_);
  }

  fs::path At(const std::string& name) const { return directory_ / name; }

  void Write(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(WriteBytes(At(name), bytes)) << name;
  }

  std::string Read(const std::string& name) const {
    return ReadBytes(At(name), name);
  }

  bool Exists(const std::string& name) const {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(At(name), ignored));
  }

  // The names in the directory, so a test can say nothing else was made.
  std::vector<std::string> Names() const { return NamesIn(directory_); }

  RunResult Run(const std::vector<std::string>& operands,
                RunAs run_as = RunAs::kSelf) {
    RunResult result = RunLenx(directory_.string(), operands, run_as);
    EXPECT_FALSE(result.timed_out) << "lenx did not finish";
    return result;
  }

  fs::path directory_;
};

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

TEST_F(CliTest, TooFewOperandsShowTheUsageAndTouchNothing) {
  Write("data.bin", "12345");
  const std::vector<std::vector<std::string>> too_few = {
      {},
      {"-cb"},
      {"-cb", "data.bin"},
      {"-fb", "data.bin", "3"},  // a pad needs its fill value
      {"-fe", "data.bin", "9"},
      {"-x", "data.bin", "3"},
      {"c", "data.bin", "3"},
  };
  for (const auto& operands : too_few) {
    SCOPED_TRACE(Joined(operands));
    const RunResult result = Run(operands);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(AfterBanner(result), kUsage);
  }
  EXPECT_EQ(Read("data.bin"), "12345");
  EXPECT_EQ(Names(), std::vector<std::string>{"data.bin"});
}

TEST_F(CliTest, CutsKeepExactlyTheRightBytes) {
  struct Case {
    const char* name;
    std::size_t size;
    std::string switch_text;
    std::string target_text;
    std::size_t kept;
    bool from_start;
  } const cases[] = {
      {"start", 1000, "-cb", "300", 300, true},
      {"end", 1000, "-ce", "300", 300, false},
      {"to nothing", 1000, "-cb", "0", 0, true},
      {"one byte less", 1000, "-cb", "999", 999, true},
      {"one full block", 20000, "-cb", "10240", 10240, true},
      {"a block and a byte", 20000, "-ce", "10241", 10241, false},
      {"many blocks and a part", 100000, "-cb", "65537", 65537, true},
      {"upper-case letter", 1000, "-Cb", "10", 10, true},
      {"letter alone", 1000, "-C", "10", 10, false},
      {"capital B is the end", 1000, "-cB", "10", 10, false},
      {"any third character is the end", 1000, "-cx", "10", 10, false},
      {"sign, suffix and blanks", 50000, "-ce", " +42k\t", 43008, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string old_contents = SomeBytes(c.size, c.size);
    Write("data.bin", old_contents);
    const RunResult result = Run({c.switch_text, "data.bin", c.target_text});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(AfterBanner(result),
              CutLine("DATA.BIN", c.from_start ? "start" : "end",
                      static_cast<long>(c.kept)));
    const std::string expected = c.from_start
                                     ? old_contents.substr(c.size - c.kept)
                                     : old_contents.substr(0, c.kept);
    EXPECT_BYTES(Read("data.bin"), expected);
    EXPECT_BYTES(Read("data.BAK"), old_contents);
  }
}

TEST_F(CliTest, ACutIgnoresTheFourthOperandAndAnyAfterIt) {
  Write("data.bin", "0123456789");
  const RunResult result = Run({"-cb", "data.bin", "4", "65", "x", "y"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(AfterBanner(result), CutLine("DATA.BIN", "start", 4));
  EXPECT_EQ(Read("data.bin"), "6789");
}

TEST_F(CliTest, PadsAddTheFillByteBeforeOrAfter) {
  struct Case {
    const char* name;
    std::size_t size;
    std::string switch_text;
    long target;
    std::string fill_text;
    char fill;
    bool at_start;
  } const cases[] = {
      {"spaces at the start", 100, "-fb", 150, "32", ' ', true},
      {"spaces at the end", 100, "-fe", 150, "32", ' ', false},
      {"zeros", 100, "-fe", 101, "0", '\0', false},
      {"255", 100, "-fb", 300, "255", '\xff', true},
      {"hexadecimal", 100, "-fe", 200, "0x20", ' ', false},
      {"-1 is 255", 100, "-fe", 200, "-1", '\xff', false},
      {"-128 is 128", 100, "-fb", 200, "-128", '\x80', true},
      {"end of file byte", 10, "-fb", 20, "26", '\x1a', true},
      {"upper-case letter", 10, "-F", 20, "65", 'A', false},
      {"-Fe", 10, "-Fe", 20, "65", 'A', false},
      {"capital B is the end", 10, "-fB", 20, "65", 'A', false},
      {"an empty file", 0, "-fb", 5, "66", 'B', true},
      // The copy reads four bytes before it writes them; the last one, two
      // or three of a file must come through as well.
      {"one byte", 1, "-fe", 9, "66", 'B', false},
      {"two bytes", 2, "-fb", 9, "66", 'B', true},
      {"three bytes", 3, "-fe", 9, "66", 'B', false},
      {"seven bytes", 7, "-fb", 9, "66", 'B', true},
      {"across stream buffers, start", 300000, "-fb", 700001, "7", '\x07',
       true},
      {"across stream buffers, end", 300000, "-fe", 700001, "7", '\x07',
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string old_contents = SomeBytes(c.size, 7);
    Write("data.bin", old_contents);
    const RunResult result =
        Run({c.switch_text, "data.bin", std::to_string(c.target), c.fill_text});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(AfterBanner(result),
              PadLine("DATA.BIN", c.at_start ? "start" : "end", c.target));
    const std::string fill(static_cast<std::size_t>(c.target) - c.size, c.fill);
    EXPECT_BYTES(Read("data.bin"),
                 c.at_start ? fill + old_contents : old_contents + fill);
    EXPECT_BYTES(Read("data.BAK"), old_contents);
  }
}

TEST_F(CliTest, APadCopiesEveryByteValueIntact) {
  std::string every_value;
  for (int round = 0; round < 3; ++round) {
    for (int value = 255; value >= 0; --value) {
      every_value += static_cast<char>(value);
    }
  }
  Write("all.bin", every_value);
  const RunResult result = Run({"-fe", "all.bin", "800", "1", "extra", "9"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(Read("all.bin"), every_value + std::string(32, '\x01'));
  EXPECT_EQ(Read("all.BAK"), every_value);
}

TEST_F(CliTest, RefusalsLeaveEverythingAsItWas) {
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

// Every form of LENGTH, end to end, on a cut of a file of kLongFile bytes:
// what lenx reads the text as decides the outcome, which is worked out here
// from the value alone, as a script would expect it.
constexpr std::int64_t kLongFile = 3000000;
constexpr std::optional<std::int64_t> kNotALength = std::nullopt;

TEST_F(CliTest, LengthsMeanWhatTheySay) {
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
      {"0x100", kNotALength},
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
      EXPECT_EQ(result.errors, "lenx: " + c.text + ": not a length in bytes" +
                                   kErrorLineEnd);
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

TEST_F(CliTest, FillBytesMeanWhatTheySay) {
  struct Case {
    std::string text;
    std::optional<int> byte;  // nullopt: refused
  } const cases[] = {
      {"0", 0},         {"32", 32},       {"255", 255},     {"+65", 65},
      {"0065", 65},     {" 9\t", 9},      {"-1", 255},      {"-128", 128},
      {"0x00", 0},      {"0x7f", 127},    {"0XFF", 255},    {"0xA", 10},
      {"256", {}},      {"288", {}},      {"-0", {}},       {"-129", {}},
      {"", {}},         {" ", {}},        {"x", {}},        {"A", {}},
      {"0x", {}},       {"0x100", {}},    {"0xFG", {}},     {"+0x1", {}},
      {"1k", {}},       {"3 2", {}},      {"1.0", {}},      {"4294967295", {}},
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
TEST_F(CliTest, NumbersAreCheckedAfterTheFileAndBeforeEverythingElse) {
  struct Case {
    std::vector<std::string> operands;
    int status;
    std::string after_banner;
    std::string errors;  // without its line end; empty: none
  };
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
       CutLine("DATA.BIN", "end", 4), ""},
      {{"-x", "data.bin", "4", "not a byte"}, 2,
       "\r\n\r\n-x is an invalid argument.\r\n", ""},
  };
  if (!kOnWindows) {
    // The reason shows the operand as typed, on one line.
    cases.push_back({{"-ce", "data.bin", "4\n5"}, 3, "\r\n" + kUsage,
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

TEST_F(CliTest, HelpAndVersionAlone) {
  Write("data.bin", "12345");
  for (const char* help : {"--help", "-h", "-?", "/?"}) {
    SCOPED_TRACE(help);
    const RunResult result = Run({help});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(AfterBanner(result), kUsage);
    EXPECT_EQ(result.errors, "");
  }
  const RunResult version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output,
            std::string("lenx ") + LENX_EXPECTED_VERSION + kErrorLineEnd);
  EXPECT_EQ(version.errors, "");

  // With anything else they are what they always were.
  const std::vector<std::vector<std::string>> too_few = {
      {"--version", "data.bin"}, {"--help", "data.bin"}, {"--HELP"},
      {"-H"},                    {"--vers"},             {"-v"},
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
    EXPECT_EQ(AfterBanner(result), "\r\n\r\n" + std::string(word) +
                                       " is an invalid argument.\r\n");
  }
  EXPECT_EQ(Read("data.bin"), "12345");
  EXPECT_EQ(Names(), std::vector<std::string>{"data.bin"});
}

TEST_F(CliTest, AFileThatCannotBeOpenedForUpdateGivesStatusOne) {
  fs::create_directory(At("folder.d"));
  std::vector<std::string> made = {"folder.d"};
  // The reason on standard error, where the host's wording is known.
  struct Case {
    std::vector<std::string> operands;
    std::string reason;
  };
  std::vector<Case> cases = {
      {{"-cb", "missing.txt", "5"}, "No such file or directory"},
      // The existence check comes first.
      {{"/c", "missing.txt", "5"}, "No such file or directory"},
      {{"-fe", "missing.txt", "5", "0"}, "No such file or directory"},
      {{"-cb", "folder.d", "0"}, "Is a directory"},
  };
#ifdef _WIN32
  // The system's own words differ for these.
  for (Case& c : cases) c.reason.clear();
  // Devices answer to these names in every directory, in any case and with
  // any extension.
  for (const char* device : {"NUL", "nul", "CON", "con", "AUX", "PRN", "COM1",
                             "LPT1", "con.txt", "Nul.log", "COM9.dat"}) {
    cases.push_back({{"-cb", device, "0"}, "not a regular file"});
  }
  cases.push_back({{"-fe", "folder.d\\NUL", "10", "0"}, "not a regular file"});
  cases.push_back({{"-cb", "folder.d\\", "0"}, "not a regular file"});
  // A named pipe whose server waits opens at once, and is no file either.
  const std::string pipe_name =
      "\\\\.\\pipe\\lenx-test-" + std::to_string(GetCurrentProcessId());
  const HANDLE pipe =
      CreateNamedPipeA(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1,
                       4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  cases.push_back({{"-cb", pipe_name, "0"}, ""});
#else
  ASSERT_EQ(mkfifo(At("pipe.dat").c_str(), 0666), 0);
  made.push_back("pipe.dat");
  // Neither must wait for a writer.
  cases.push_back({{"-cb", "pipe.dat", "0"}, "not a regular file"});
  cases.push_back({{"-fe", "pipe.dat", "10", "0"}, "not a regular file"});
  cases.push_back({{"-cb", "/dev/null", "0"}, "not a regular file"});
  cases.push_back({{"-cb", "missing.d/file", "0"}, "No such file or directory"});
  // A socket cannot even be opened.
  const int listening = MakeSocket(At("socket.dat"));
  ASSERT_GE(listening, 0);
  made.push_back("socket.dat");
  std::sort(made.begin(), made.end());
  cases.push_back({{"-cb", "socket.dat", "0"}, "not a regular file"});
  // A file named as a directory.
  Write("file.txt", "0123456789");
  made.push_back("file.txt");
  std::sort(made.begin(), made.end());
  cases.push_back({{"-cb", "file.txt/", "0"}, "Not a directory"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.operands));
    const RunResult result = Run(c.operands);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(AfterBanner(result), "\r\n");
    if (!c.reason.empty()) {
      EXPECT_EQ(result.errors, "lenx: " + c.operands[1] + ": " + c.reason +
                                   (kOnWindows ? "\r\n" : "\n"));
    } else {
      EXPECT_NE(result.errors.find("lenx: " + c.operands[1] + ": "),
                std::string::npos)
          << result.errors;
    }
  }
#ifdef _WIN32
  (void)CloseHandle(pipe);  // nothing was ever written to it
#else
  close(listening);
#endif
  EXPECT_EQ(Names(), made);
}

TEST_F(CliTest, NamesAreUsedAsTypedAndShownInCapitals) {
  if (kOnWindows) {
    GTEST_SKIP() << "Windows names ignore case, so MyLog.log and MYLOG.LOG "
                    "are one file; ANameInAnyCaseIsTheFile covers Windows";
  }
  Write("MyLog.log", "abcdef");
  Write("MYLOG.LOG", "other file");
  const RunResult result = Run({"-cb", "MyLog.log", "2"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(AfterBanner(result), CutLine("MYLOG.LOG", "start", 2));
  EXPECT_EQ(Read("MyLog.log"), "ef");
  EXPECT_EQ(Read("MyLog.BAK"), "abcdef");
  EXPECT_EQ(Read("MYLOG.LOG"), "other file");
}

TEST_F(CliTest, AnOlderBackupIsReplaced) {
  Write("data.bin", "new old contents");
  Write("data.BAK", "an older backup");
  EXPECT_EQ(Run({"-ce", "data.bin", "3"}).status, 0);
  EXPECT_EQ(Read("data.bin"), "new");
  EXPECT_EQ(Read("data.BAK"), "new old contents");
}

TEST_F(CliTest, ABackupBesideAFileWithoutExtension) {
  fs::create_directory(At("v1.2"));
  Write("v1.BAK", "not ours");  // where the whole name's last dot points
  struct Case {
    std::string path;
    std::string shown;
  };
  std::vector<Case> cases = {{"v1.2/notes", "V1.2/NOTES"}};
  if (kOnWindows) {
    cases.push_back({"v1.2\\notes", "V1.2\\NOTES"});
    // Relative to the current directory of the test directory's drive.
    std::string drive = directory_.root_name().string();
    cases.push_back({drive + "v1.2\\notes", drive + "V1.2\\NOTES"});
    for (char& c : cases.back().shown) {
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    fs::remove(At("v1.2/notes.BAK"));
    Write("v1.2/notes", "0123456789");
    const RunResult result = Run({"-ce", c.path, "4"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(AfterBanner(result), CutLine(c.shown, "end", 4));
    EXPECT_EQ(Read("v1.2/notes"), "0123");
    EXPECT_EQ(Read("v1.2/notes.BAK"), "0123456789");
    EXPECT_EQ(Read("v1.BAK"), "not ours");
  }
}

TEST_F(CliTest, ABackupThatWouldBeTheFileItselfIsRefused) {
  if (kOnWindows) {
    GTEST_SKIP() << "data.BAK and DATA.BAK are one name on Windows; "
                    "ABackupNameInAnotherCaseIsTheFileItself covers Windows";
  }
  Write("DATA.BAK", "0123456789");
  Write("data.txt", "0123456789");
  // Another name for the same file is the same file, whatever its spelling.
  fs::create_hard_link(At("data.txt"), At("data.BAK"));
  struct Case {
    std::string name;
    std::string message;
  } const cases[] = {
      {"DATA.BAK", "Unable to back up DATA.BAK: DATA.BAK is the file itself."},
      {"data.txt", "Unable to back up DATA.TXT: DATA.BAK is the file itself."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = Run({"-cb", c.name, "3"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(AfterBanner(result), "\r\n\r\n" + c.message + "\r\n");
    EXPECT_EQ(result.errors, "lenx: " + c.name + ": is its own backup\n");
    EXPECT_EQ(Read(c.name), "0123456789");
  }
  EXPECT_EQ(Read("data.BAK"), "0123456789");
}

TEST_F(CliTest, LongNamesAreTheFileSystemsBusiness) {
  // Deep enough that the full name is beyond 143 bytes, and on Linux far
  // beyond any fixed buffer. Windows's own limit for a name that does not
  // begin with \\?\ is 260 characters.
  fs::path deep = directory_;
  for (int level = 0; level < (kOnWindows ? 2 : 6); ++level) {
    deep /= std::string(60, 'd');
  }
  ASSERT_GT((deep / "data.BAK").string().size(), 143u);
  fs::create_directories(deep);
  const std::string file = (deep / "data.log").string();
  {
    std::ofstream out(file, std::ios::binary);
    out << "0123456789";
  }
  RunResult result = Run({"-cb", file, "3"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(Read(fs::relative(file, directory_).string()), "789");
  EXPECT_EQ(Read(fs::relative(deep / "data.BAK", directory_).string()),
            "0123456789");

  // A file name of 253 bytes is fine; its backup name of 257 is not, which
  // the file system says, and nothing changes.
  const std::string longest = std::string(253, 'n');
  Write(longest, "0123456789");
  result = Run({"-cb", longest, "3"});
  EXPECT_EQ(result.status, 1);
  const std::string shown(253, 'N');
  EXPECT_EQ(AfterBanner(result), "\r\n\r\nUnable to rename " + shown + " to " +
                                     shown + ".BAK");
  if (!kOnWindows) {
    EXPECT_EQ(result.errors,
              "lenx: " + longest + ".BAK: File name too long\n");
  }
  EXPECT_EQ(Read(longest), "0123456789");
}

TEST_F(CliTest, AnOldBackupThatCannotBeDeletedStopsTheRename) {
  Write("data.txt", "0123456789");
  fs::create_directory(At("data.BAK"));
  Write("data.BAK/kept", "x");
  const RunResult result = Run({"-cb", "data.txt", "3"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(AfterBanner(result), "\r\n\r\nUnable to rename DATA.TXT to DATA.BAK");
  if (!kOnWindows) {
    EXPECT_EQ(result.errors, "lenx: data.BAK: not a regular file\n");
  }
  EXPECT_EQ(Read("data.txt"), "0123456789");
  EXPECT_EQ(Read("data.BAK/kept"), "x");
}

TEST_F(CliTest, PermissionsAreHonoured) {
  if (kOnWindows) {
    GTEST_SKIP() << "POSIX permission bits and another user; "
                    "ReadOnlyFilesAreRefusedAndAttributesKept covers Windows";
  }
  if (!RunningAsRoot()) {
    GTEST_SKIP() << "needs root, to make files that another user may not "
                    "change and run lenx as that user";
  }
  // A file the user may not write is refused before anything happens.
  Write("locked.txt", "0123456789");
  fs::permissions(At("locked.txt"), fs::perms::owner_read |
                                        fs::perms::group_read |
                                        fs::perms::others_read);
  RunResult result = Run({"-cb", "locked.txt", "3"}, RunAs::kUnprivileged);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(AfterBanner(result), "\r\n");
  EXPECT_EQ(result.errors, "lenx: locked.txt: Permission denied\n");
  EXPECT_EQ(Read("locked.txt"), "0123456789");

  // A writable file in a directory the user may not change cannot be backed
  // up, so it is left alone.
  fs::create_directory(At("fixed"));
  Write("fixed/data.txt", "0123456789");
  fs::permissions(At("fixed/data.txt"), fs::perms::all);
  fs::permissions(At("fixed"), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec |
                                   fs::perms::others_read |
                                   fs::perms::others_exec);
  result = Run({"-cb", "fixed/data.txt", "3"}, RunAs::kUnprivileged);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(AfterBanner(result),
            "\r\n\r\nUnable to rename FIXED/DATA.TXT to FIXED/DATA.BAK");
  EXPECT_EQ(result.errors, "lenx: fixed/data.txt: Permission denied\n");
  EXPECT_EQ(Read("fixed/data.txt"), "0123456789");
  EXPECT_FALSE(Exists("fixed/data.BAK"));
}

TEST_F(CliTest, PermissionBitsAreKeptExactly) {
  if (kOnWindows) {
    GTEST_SKIP() << "POSIX permission bits; "
                    "ReadOnlyFilesAreRefusedAndAttributesKept covers Windows";
  }
  for (const fs::perms bits :
       {fs::perms::owner_read | fs::perms::owner_write,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
        fs::perms::all,
        // The bits beside them too: a set-group-ID program stays one.
        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
            fs::perms::set_gid,
        fs::perms::all | fs::perms::set_uid,
        fs::perms::owner_read | fs::perms::owner_write |
            fs::perms::sticky_bit}) {
    SCOPED_TRACE(static_cast<int>(bits));
    Write("private.txt", "0123456789");
    fs::permissions(At("private.txt"), bits);
    EXPECT_EQ(Run({"-ce", "private.txt", "4"}).status, 0);
    EXPECT_EQ(Read("private.txt"), "0123");
    EXPECT_EQ(fs::status(At("private.txt")).permissions(), bits);
  }
}

#ifndef _WIN32
TEST_F(CliTest, RootKeepsTheOwnerAndGroup) {
  if (!RunningAsRoot()) {
    GTEST_SKIP() << "only root may give the new file to another owner";
  }
  Write("app.log", "0123456789");
  ASSERT_EQ(chown(At("app.log").c_str(), 65534, 65534), 0);
  fs::permissions(At("app.log"), fs::perms::owner_read |
                                     fs::perms::owner_write |
                                     fs::perms::group_read);
  EXPECT_EQ(Run({"-cb", "app.log", "4"}).status, 0);
  EXPECT_EQ(Read("app.log"), "6789");
  struct stat status {};
  ASSERT_EQ(stat(At("app.log").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 65534u);
  EXPECT_EQ(status.st_gid, 65534u);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  // And its owner can go on using it.
  EXPECT_EQ(Run({"-cb", "app.log", "2"}, RunAs::kUnprivileged).status, 0);
  EXPECT_EQ(Read("app.log"), "89");
}

TEST_F(CliTest, SetIdBitsGoWithAnOwnerThatCannotBeKept) {
  if (!RunningAsRoot()) {
    GTEST_SKIP() << "needs a file of root's that another user may rewrite";
  }
  Write("tool", "#!/bin/sh\nexit 0\n");
  // Others may write it, so that lenx run by another user may rewrite it.
  fs::permissions(At("tool"), fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec |
                                  fs::perms::others_all | fs::perms::set_uid |
                                  fs::perms::set_gid);
  EXPECT_EQ(Run({"-fe", "tool", "20", "10"}, RunAs::kUnprivileged).status, 0);
  EXPECT_EQ(Read("tool"), "#!/bin/sh\nexit 0\n\n\n\n");
  struct stat status {};
  ASSERT_EQ(stat(At("tool").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 65534u);
  EXPECT_EQ(status.st_mode & 07777, 0757u);
  ASSERT_EQ(stat(At("tool.BAK").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 06757u);
}
#endif

TEST_F(CliTest, FilesOfFourGigabytesAreMeasuredInFull) {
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

#ifdef _WIN32
TEST_F(CliTest, ANameInAnyCaseIsTheFile) {
  Write("MyLog.log", "abcdef");
  Write("MYLOG.bak", "an older backup");
  const RunResult result = Run({"-cb", "mylog.LOG", "2"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(AfterBanner(result), CutLine("MYLOG.LOG", "start", 2));
  // The file keeps the name it has on disk. The older backup is replaced
  // whatever its case; which case the replaced name keeps is the file
  // system's business (NTFS takes lenx's, wine keeps the old one).
  const std::vector<std::string> names = Names();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1], "MyLog.log");
  EXPECT_TRUE(names[0] == "MYLOG.bak" || names[0] == "MyLog.BAK") << names[0];
  EXPECT_EQ(Read("MyLog.log"), "ef");
  EXPECT_EQ(Read(names[0]), "abcdef");
}

TEST_F(CliTest, ABackupNameInAnotherCaseIsTheFileItself) {
  Write("DATA.BAK", "0123456789");
  // A second name for the same file, which only its file index gives away.
  fs::create_hard_link(At("DATA.BAK"), At("data.txt"));
  const std::string itself = "DATA.BAK is the file itself.";
  struct Case {
    std::string name;
    std::string message;
  } const cases[] = {
      {"DATA.BAK", "Unable to back up DATA.BAK: " + itself},
      {"data.bak", "Unable to back up DATA.BAK: " + itself},
      {"Data.Bak", "Unable to back up DATA.BAK: " + itself},
      {"data.txt", "Unable to back up DATA.TXT: " + itself},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = Run({"-cb", c.name, "3"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(AfterBanner(result), "\r\n\r\n" + c.message + "\r\n");
    EXPECT_EQ(Read(c.name), "0123456789");
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"DATA.BAK", "data.txt"}));
}

TEST_F(CliTest, ReadOnlyFilesAreRefusedAndAttributesKept) {
  const auto make_read_only = [this](const std::string& name) {
    fs::permissions(At(name),
                    fs::perms::owner_write | fs::perms::group_write |
                        fs::perms::others_write,
                    fs::perm_options::remove);
  };
  // The read-only attribute is what Windows has of permissions: such a file
  // cannot be opened for update.
  Write("locked.txt", "0123456789");
  make_read_only("locked.txt");
  RunResult result = Run({"-cb", "locked.txt", "3"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(AfterBanner(result), "\r\n");
  EXPECT_EQ(Read("locked.txt"), "0123456789");

  // Nor can a read-only old backup be replaced, which is known before the
  // new contents are made.
  Write("data.txt", "0123456789");
  Write("data.BAK", "an older backup");
  make_read_only("data.BAK");
  result = Run({"-cb", "data.txt", "3"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(AfterBanner(result),
            "\r\n\r\nUnable to rename DATA.TXT to DATA.BAK");
  EXPECT_EQ(Read("data.txt"), "0123456789");
  EXPECT_EQ(Read("data.BAK"), "an older backup");
  EXPECT_EQ(Names(),
            (std::vector<std::string>{"data.BAK", "data.txt", "locked.txt"}));

  // The rewritten file keeps the attributes a user set, and gains none.
  constexpr DWORD kWatched =
      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  for (const DWORD attributes :
       {DWORD{0}, DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_SYSTEM},
        DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM}}) {
    SCOPED_TRACE(attributes);
    fs::remove(At("shy.txt"));
    fs::remove(At("shy.BAK"));
    Write("shy.txt", "0123456789");
    const std::string path = At("shy.txt").string();
    ASSERT_TRUE(SetFileAttributesA(
        path.c_str(), attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL));
    if ((GetFileAttributesA(path.c_str()) & kWatched) != attributes) {
      GTEST_SKIP() << "this file system does not keep these attributes";
    }
    EXPECT_EQ(Run({"-ce", "shy.txt", "4"}).status, 0);
    EXPECT_EQ(Read("shy.txt"), "0123");
    EXPECT_EQ(GetFileAttributesA(path.c_str()) & kWatched, attributes);
  }
}
#endif  // _WIN32

#ifndef _WIN32
// A small file system of its own, so that a rewrite can run out of room.
// (tests/windows_cli_test.cc has the same on a drive of its own.)
class FullDiskTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    if (!RunningAsRoot()) GTEST_SKIP() << "mounting a file system needs root";
  }
  void TearDown() override {
    if (mounted_) {
      const std::string unmount = "umount '" + mount_point_.string() + "'";
      EXPECT_EQ(std::system(unmount.c_str()), 0);
    }
    CliTest::TearDown();
  }

  // Mounts a tmpfs with options at small/; false when that is not permitted.
  bool Mount(const std::string& options) {
    mount_point_ = At("small");
    fs::create_directory(mount_point_);
    const std::string mount = "mount -t tmpfs -o " + options + " tmpfs '" +
                              mount_point_.string() + "' 2>/dev/null";
    mounted_ = std::system(mount.c_str()) == 0;
    return mounted_;
  }

  fs::path mount_point_;
  bool mounted_ = false;
};

std::uint64_t InodeOf(const fs::path& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

TEST_F(FullDiskTest, ARewriteThatRunsOutOfRoomIsUndone) {
  if (!Mount("size=1m")) GTEST_SKIP() << "cannot mount tmpfs";
  // The new file does not fit beside the old one.
  const std::string old_contents = SomeBytes(700 * 1024, 3);
  struct Case {
    std::vector<std::string> operands;
    std::string progress;
  } const cases[] = {
      {{"-ce", "small/data.bin", "600000"},
       CutLine("SMALL/DATA.BIN", "end", 600000)},
      {{"-cb", "small/data.bin", "600000"},
       CutLine("SMALL/DATA.BIN", "start", 600000)},
      {{"-fe", "small/data.bin", "1000000", "255"},
       PadLine("SMALL/DATA.BIN", "end", 1000000)},
      {{"-fb", "small/data.bin", "1000000", "255"},
       PadLine("SMALL/DATA.BIN", "start", 1000000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.operands));
    Write("small/data.bin", old_contents);
    Write("small/data.BAK", "an older backup");
    const std::uint64_t inode = InodeOf(At("small/data.bin"));
    // The retry that follows a failure must find the file as it was, not
    // delete the only good copy.
    for (int attempt = 1; attempt <= 2; ++attempt) {
      SCOPED_TRACE("attempt " + std::to_string(attempt));
      const RunResult result = Run(c.operands);
      EXPECT_EQ(result.status, 255);
      EXPECT_EQ(AfterBanner(result),
                c.progress +
                    "\r\nUnable to write SMALL/DATA.BIN; it keeps its old "
                    "contents.\r\n");
      EXPECT_EQ(result.errors,
                "lenx: small/data.bin: No space left on device\n");
      EXPECT_BYTES(Read("small/data.bin"), old_contents);
      EXPECT_EQ(InodeOf(At("small/data.bin")), inode);
      EXPECT_EQ(Names().size(), 1u) << "only small/ in the test directory";
      EXPECT_EQ(Read("small/data.BAK"), "an older backup");
      EXPECT_EQ(NamesIn(At("small")),
                (std::vector<std::string>{"data.BAK", "data.bin"}));
    }
  }
}

TEST_F(FullDiskTest, NoInodeLeftForTheNewFileIsUndone) {
  // The root directory and the file take both inodes.
  if (!Mount("size=1m,nr_inodes=2")) GTEST_SKIP() << "cannot mount tmpfs";
  Write("small/data.bin", "0123456789");
  const RunResult result = Run({"-ce", "small/data.bin", "4"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(AfterBanner(result),
            "\r\n\r\nUnable to write SMALL/DATA.BIN; it keeps its old "
            "contents.\r\n");
  EXPECT_EQ(result.errors, "lenx: small/data.bin: No space left on device\n");
  EXPECT_EQ(Read("small/data.bin"), "0123456789");
  EXPECT_FALSE(Exists("small/data.BAK"));
}

// What other processes and the system do to a run from outside: closed
// descriptors, a console that has gone, signals, other runs, and a file that
// changes under lenx. POSIX only, as is the fault library they load.

// Starts lenx in directory with output thrown away; returns its process.
pid_t StartLenx(const fs::path& directory,
                const std::vector<std::string>& operands,
                RunAs run_as = RunAs::kSelf) {
  // The same way as RunLenx drops privileges, which reaches the binary even
  // in a build tree that the unprivileged user may not search.
  std::vector<std::string> command;
  if (run_as == RunAs::kUnprivileged && RunningAsRoot()) {
    command = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  command.push_back(std::getenv("LENX_BINARY"));
  command.insert(command.end(), operands.begin(), operands.end());
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 ||
        dup2(null, 2) < 0 || chdir(directory.c_str()) != 0) {
      _exit(127);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return child;
}

// The exit status of a process, or 1000 + the signal that ended it.
int WaitFor(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

// Runs a bash script in directory, where "$LENX_BINARY" names lenx.
int Shell(const fs::path& directory, const std::string& script) {
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(directory.c_str()) != 0) _exit(127);
    execlp("bash", "bash", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return WaitFor(child);
}

TEST_F(CliTest, ClosedStandardDescriptorsNeverBecomeTheFile) {
  for (const char* closing :
       {"0<&- 1>&- 2>&-", "0<&- 1>&-", "1>&-", "0<&-", "2>&-"}) {
    SCOPED_TRACE(closing);
    const std::string old_contents = SomeBytes(1000, 5);
    Write("f.log", old_contents);
    EXPECT_EQ(Shell(directory_, std::string("exec ") + closing +
                                    "; \"$LENX_BINARY\" -ce f.log 5"),
              0);
    EXPECT_BYTES(Read("f.log"), old_contents.substr(0, 5));
    EXPECT_BYTES(Read("f.BAK"), old_contents);
  }
}

TEST_F(CliTest, AConsoleWhoseReaderHasGoneNeverStopsARewrite) {
  const std::vector<std::vector<std::string>> cases = {
      {"-cb", "f.log", "500"}, {"-fe", "f.log", "3000", "32"}};
  for (const auto& operands : cases) {
    SCOPED_TRACE(Joined(operands));
    const std::string old_contents = SomeBytes(1000, 6);
    Write("f.log", old_contents);
    int console[2];
    ASSERT_EQ(pipe(console), 0);
    close(console[0]);  // nobody will ever read what lenx writes
    std::vector<std::string> command = {std::getenv("LENX_BINARY")};
    command.insert(command.end(), operands.begin(), operands.end());
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      if (dup2(console[1], 1) < 0 || chdir(directory_.c_str()) != 0) {
        _exit(127);
      }
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(console[1]);
    EXPECT_EQ(WaitFor(child), 0);
    const std::string expected =
        operands[0] == "-cb" ? old_contents.substr(500)
                             : old_contents + std::string(2000, ' ');
    EXPECT_BYTES(Read("f.log"), expected);
    EXPECT_BYTES(Read("f.BAK"), old_contents);
  }
}

TEST_F(CliTest, AFileSizeLimitIsAFailureThatIsUndone) {
  const std::string old_contents = SomeBytes(1000, 14);
  Write("f.log", old_contents);
  // ulimit counts in blocks of 1024 bytes: the pad cannot be written.
  EXPECT_EQ(Shell(directory_, "ulimit -f 8; \"$LENX_BINARY\" -fe f.log 100000 0 "
                              ">out 2>errors; echo $? >status"),
            0);
  EXPECT_EQ(Read("status"), "255\n");
  EXPECT_EQ(Read("errors"), "lenx: f.log: File too large\n");
  EXPECT_BYTES(Read("f.log"), old_contents);
  EXPECT_FALSE(Exists("f.BAK"));
}

// Runs lenx with the fault library loaded and the given faults set.
class FaultTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    const char* library = std::getenv("LENX_FAULTS");
    if (library == nullptr || *library == '\0') {
      GTEST_SKIP() << "LENX_FAULTS does not name the fault library";
    }
    library_ = library;
  }

  RunResult RunWith(const std::vector<std::string>& faults,
                    const std::vector<std::string>& operands) {
    RunOptions options;
    options.environment = faults;
    options.environment.push_back("LD_PRELOAD=" + library_);
    RunResult result = RunLenx(directory_.string(), operands, options);
    EXPECT_FALSE(result.timed_out) << "lenx did not finish";
    return result;
  }

  std::string library_;
};

const std::string kUndone =
    "\r\nUnable to write DATA.BIN; it keeps its old contents.\r\n";

TEST_F(FaultTest, ASignalDuringTheRewriteUndoesIt) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    const std::string old_contents = SomeBytes(1000, 8);
    Write("data.bin", old_contents);
    Write("data.BAK", "an older backup");
    // Just after the new contents were made durable, before any name moves.
    const RunResult result = RunWith(
        {"LENX_FAULT_AT=fsync#1=signal:" + std::to_string(signal_number)},
        {"-ce", "data.bin", "10"});
    EXPECT_EQ(result.signal, signal_number);
    EXPECT_EQ(AfterBanner(result), CutLine("DATA.BIN", "end", 10) + kUndone);
    EXPECT_BYTES(Read("data.bin"), old_contents);
    EXPECT_EQ(Read("data.BAK"), "an older backup");
    EXPECT_EQ(Names(), (std::vector<std::string>{"data.BAK", "data.bin"}));
  }
}

TEST_F(CliTest, ASignalDuringALargePadUndoesIt) {
  const std::string old_contents = SomeBytes(1000, 9);
  Write("data.bin", old_contents);
  RunOptions options;
  // Sent once the pad has begun; 2 GB take far longer than the signal.
  options.signal_after = "bytes.\r\n";
  options.signal_number = SIGTERM;
  const RunResult result = RunLenx(
      directory_.string(), {"-fe", "data.bin", "2000000000", "0"}, options);
  EXPECT_EQ(result.signal, SIGTERM);
  EXPECT_EQ(AfterBanner(result),
            PadLine("DATA.BIN", "end", 2000000000) + kUndone);
  EXPECT_EQ(result.errors, "lenx: data.bin: interrupted\n");
  EXPECT_BYTES(Read("data.bin"), old_contents);
  EXPECT_FALSE(Exists("data.BAK"));
}

TEST_F(CliTest, AReasonIsOneLineWhateverTheNameHolds) {
  struct Case {
    std::string name;
    std::string shown;
  } const cases[] = {
      {"a\nlenx: b", "a?lenx: b"},
      {"\x1b[2Jgone\r", "?[2Jgone?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const RunResult result = Run({"-cb", c.name, "1"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors,
              "lenx: " + c.shown + ": No such file or directory\n");
  }
}

// A reader that stops reading leaves lenx waiting on its console output,
// with the file half-made or a refusal not yet said; an interruption must
// still reach it there and end it.
TEST_F(CliTest, ASignalReachesARunWaitingForAStalledReader) {
  Write("probe.bin", "0123456789");
  const RunResult probe = Run({"-ce", "probe.bin", "5"});
  const std::size_t banner_size = probe.output.find("\r\nCutting");
  ASSERT_NE(banner_size, std::string::npos) << probe.output;
  const char* binary = std::getenv("LENX_BINARY");
  ASSERT_NE(binary, nullptr);
  const auto waited = [](const auto& done) {
    for (int step = 0; step < 500; ++step) {
      if (done()) return true;
      usleep(10'000);
    }
    return done();
  };

  struct Case {
    std::vector<std::string> operands;
    bool rewrites;  // waits with the new file made, before its bytes
  } const cases[] = {
      {{"-ce", "data.bin", "10"}, true},
      {{"-ce", "data.bin", "5000"}, false},  // refused: not over 5000 bytes
      {{"-ce"}, false},                      // the usage
  };
  const std::string old_contents = SomeBytes(1000, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.operands));
    Write("data.bin", old_contents);
    // A pipe of one page with room for the banner only, whose reader never
    // reads: the text after the banner waits.
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    const int room = fcntl(output[1], F_SETPIPE_SZ, 4096);
    ASSERT_GT(room, static_cast<int>(banner_size));
    const std::string filler(static_cast<std::size_t>(room) - banner_size,
                             'x');
    ASSERT_EQ(write(output[1], filler.data(), filler.size()),
              static_cast<ssize_t>(filler.size()));
    std::vector<std::string> command = {binary};
    command.insert(command.end(), c.operands.begin(), c.operands.end());
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int nothing = open("/dev/null", O_RDWR);
      if (nothing < 0 || dup2(nothing, STDIN_FILENO) < 0 ||
          dup2(output[1], STDOUT_FILENO) < 0 ||
          dup2(nothing, STDERR_FILENO) < 0 ||
          chdir(directory_.c_str()) != 0) {
        _exit(127);
      }
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(output[1]);
    usleep(200'000);  // long enough to be waiting on the pipe
    if (c.rewrites) {
      // Waiting with its new file made but not written: the file's name
      // still holds the old contents, whole.
      EXPECT_BYTES(Read("data.bin"), old_contents);
      EXPECT_FALSE(Exists("data.BAK"));
    }
    kill(child, SIGTERM);
    int wait_status = 0;
    const bool ended =
        waited([&] { return waitpid(child, &wait_status, WNOHANG) == child; });
    if (!ended) {
      kill(child, SIGKILL);
      waitpid(child, &wait_status, 0);
    }
    close(output[0]);
    EXPECT_TRUE(ended) << "lenx went on waiting after SIGTERM";
    EXPECT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGTERM)
        << wait_status;
    EXPECT_BYTES(Read("data.bin"), old_contents);
    EXPECT_FALSE(Exists("data.BAK"));
  }
}

TEST_F(CliTest, SymbolicLinksAreFollowedToTheFile) {
  fs::create_directory(At("data"));
  fs::create_directory(At("sub"));
  fs::create_symlink("data/app.log", At("link.log"));
  fs::create_symlink("link.log", At("chain.log"));
  fs::create_symlink("../data/app.log", At("sub/up.log"));
  const fs::path absolute = At("data/app.log");
  fs::create_symlink(absolute, At("abs.log"));
  std::string shown_absolute = absolute.string();
  for (char& c : shown_absolute) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  struct Case {
    std::string name;
    std::string shown;
  } const cases[] = {
      {"link.log", "DATA/APP.LOG"},
      {"chain.log", "DATA/APP.LOG"},
      {"sub/up.log", "SUB/../DATA/APP.LOG"},
      {"abs.log", shown_absolute},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(At("data/app.BAK"));
    Write("data/app.log", "0123456789");
    const fs::path target = fs::read_symlink(At(c.name));
    const RunResult result = Run({"-ce", c.name, "4"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(AfterBanner(result), CutLine(c.shown, "end", 4));
    EXPECT_EQ(Read("data/app.log"), "0123");
    EXPECT_EQ(Read("data/app.BAK"), "0123456789");
    EXPECT_TRUE(fs::is_symlink(At(c.name)));
    EXPECT_EQ(fs::read_symlink(At(c.name)), target);
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"abs.log", "chain.log", "data",
                                               "link.log", "sub"}));

  fs::create_symlink("nowhere.log", At("gone.log"));
  fs::create_symlink("loop2.log", At("loop1.log"));
  fs::create_symlink("loop1.log", At("loop2.log"));
  struct Failing {
    std::string name;
    std::string reason;
  } const failing[] = {
      {"gone.log", "No such file or directory"},
      {"loop1.log", "Too many levels of symbolic links"},
  };
  for (const Failing& f : failing) {
    SCOPED_TRACE(f.name);
    const RunResult result = Run({"-ce", f.name, "4"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(AfterBanner(result), "\r\n");
    EXPECT_EQ(result.errors, "lenx: " + f.name + ": " + f.reason + "\n");
    EXPECT_TRUE(fs::is_symlink(At(f.name)));
  }
  EXPECT_FALSE(Exists("nowhere.log"));
  EXPECT_FALSE(Exists("gone.BAK"));
}

#ifndef _WIN32
// Sets a value under /proc/sys for as long as it lives, then the old one.
class SystemSetting {
 public:
  SystemSetting(std::string path, const std::string& value)
      : path_(std::move(path)) {
    std::ifstream in(path_);
    if (!std::getline(in, old_value_)) return;
    if (old_value_ == value) {
      set_ = true;
      return;
    }
    std::ofstream out(path_);
    out << value << '\n';
    out.close();
    set_ = out.good();
    changed_ = set_;
  }
  ~SystemSetting() {
    if (changed_) std::ofstream(path_) << old_value_ << '\n';
  }
  SystemSetting(const SystemSetting&) = delete;
  SystemSetting& operator=(const SystemSetting&) = delete;
  bool set() const { return set_; }

 private:
  std::string path_;
  std::string old_value_;
  bool set_ = false;
  bool changed_ = false;
};

TEST_F(CliTest, ALinkTheSystemWouldNotFollowIsRefused) {
  if (!RunningAsRoot()) {
    GTEST_SKIP() << "needs root to plant another user's link and to turn on "
                    "fs.protected_symlinks";
  }
  const SystemSetting protection("/proc/sys/fs/protected_symlinks", "1");
  if (!protection.set()) GTEST_SKIP() << "fs.protected_symlinks cannot be set";
  // Another user's link in a shared directory, leading to a file of root's:
  // the system follows it for nobody but that user.
  fs::create_directory(At("shared"));
  fs::permissions(At("shared"), fs::perms::all | fs::perms::sticky_bit);
  Write("secret", "0123456789");
  fs::create_symlink(At("secret"), At("shared/app.log"));
  ASSERT_EQ(lchown(At("shared/app.log").c_str(), 65534, 65534), 0);
  const RunResult result = Run({"-ce", "shared/app.log", "4"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(AfterBanner(result), "\r\n");
  EXPECT_EQ(result.errors, "lenx: shared/app.log: Permission denied\n");
  EXPECT_EQ(Read("secret"), "0123456789");
  EXPECT_FALSE(Exists("secret.BAK"));
  EXPECT_TRUE(fs::is_symlink(At("shared/app.log")));
}
#endif

TEST_F(CliTest, DotfilesKeepBackupsOfTheirOwn) {
  Write(".bashrc", "bashrc contents");
  Write(".profile", "profile contents");
  EXPECT_EQ(Run({"-ce", ".bashrc", "6"}).status, 0);
  EXPECT_EQ(Run({"-ce", ".profile", "7"}).status, 0);
  EXPECT_EQ(Read(".bashrc"), "bashrc");
  EXPECT_EQ(Read(".profile"), "profile");
  EXPECT_EQ(Read(".bashrc.BAK"), "bashrc contents");
  EXPECT_EQ(Read(".profile.BAK"), "profile contents");
}

// What a file and its backup hold, and the statuses of the runs that made
// them; nullopt contents stand for a name that does not exist.
struct Outcome {
  std::string file;
  std::optional<std::string> backup;
  std::vector<int> statuses;
  bool operator==(const Outcome& other) const {
    return file == other.file && backup == other.backup &&
           statuses == other.statuses;
  }
};

// One run of lenx as a model: the new contents, or nullopt for a refusal.
std::optional<std::string> Model(const std::vector<std::string>& operands,
                                 const std::string& contents) {
  const std::size_t target = std::stoul(operands[2]);
  if (operands[0] == "-ce") {
    if (contents.size() <= target) return std::nullopt;
    return contents.substr(0, target);
  }
  if (contents.size() >= target) return std::nullopt;
  return contents + std::string(target - contents.size(),
                                static_cast<char>(std::stoi(operands[3])));
}

// The outcome of the runs one after the other, in the order given.
Outcome InTurn(const std::string& original,
               const std::vector<std::vector<std::string>>& runs,
               const std::vector<int>& order) {
  Outcome outcome{original, std::nullopt, std::vector<int>(runs.size())};
  for (const int run : order) {
    const std::optional<std::string> rewritten =
        Model(runs[run], outcome.file);
    outcome.statuses[run] = rewritten ? 0 : 2;
    if (!rewritten) continue;
    outcome.backup = outcome.file;
    outcome.file = *rewritten;
  }
  return outcome;
}

// Starts two runs on one file at once, round after round, and compares
// every outcome with what the two would give one after the other.
class RaceTest : public CliTest {
 protected:
  // In subdirectory, "" for the test's own; where possible runs may also
  // find the file missing while the other renames it, ending with status 1
  // and changing nothing.
  void ExpectNoInterleaving(const std::string& subdirectory, RunAs run_as,
                            bool missing_possible) {
    const std::vector<std::string> cut = {"-ce", "f.dat", "32768"};
    const std::vector<std::string> pad = {"-fe", "f.dat", "100000", "0"};
    struct Race {
      const char* name;
      std::vector<std::vector<std::string>> runs;
    } const races[] = {
        {"two cuts", {cut, cut}},
        {"two pads", {pad, pad}},
        {"a cut and a pad", {cut, pad}},
    };
    const std::string original = SomeBytes(65536, 10);
    const std::string file = subdirectory + "f.dat";
    const std::string backup = subdirectory + "f.BAK";
    for (const Race& race : races) {
      SCOPED_TRACE(race.name);
      std::vector<Outcome> possible = {InTurn(original, race.runs, {0, 1}),
                                       InTurn(original, race.runs, {1, 0})};
      if (missing_possible) {
        for (const int missed : {0, 1}) {
          Outcome alone = InTurn(original, race.runs, {1 - missed});
          alone.statuses[missed] = 1;
          possible.push_back(alone);
        }
      }
      const auto give_up =
          std::chrono::steady_clock::now() + std::chrono::seconds(4);
      int rounds = 0;
      for (; rounds < 300 && std::chrono::steady_clock::now() < give_up;
           ++rounds) {
        fs::remove(At(backup));
        Write(file, original);
        fs::permissions(At(file), fs::perms::all);
        const fs::path directory = At(subdirectory);
        const pid_t first = StartLenx(directory, race.runs[0], run_as);
        const pid_t second = StartLenx(directory, race.runs[1], run_as);
        Outcome seen;
        seen.statuses = {WaitFor(first), WaitFor(second)};
        seen.file = Read(file);
        if (Exists(backup)) seen.backup = Read(backup);
        if (std::find(possible.begin(), possible.end(), seen) ==
            possible.end()) {
          ADD_FAILURE() << "round " << rounds << ": statuses "
                        << seen.statuses[0] << " and " << seen.statuses[1]
                        << ", file of " << seen.file.size() << " bytes, backup "
                        << (seen.backup
                                ? std::to_string(seen.backup->size()) + " bytes"
                                : "missing");
          break;
        }
      }
      if (!HasFailure()) {
        EXPECT_GT(rounds, 20) << "too few rounds to mean anything";
      }
    }
  }
};

TEST_F(RaceTest, TwoRunsOnOneFileNeverInterleave) {
  ExpectNoInterleaving("", RunAs::kSelf, false);
}

TEST_F(RaceTest, TwoRunsNeverInterleaveWhereTheDirectoryCannotBeLocked) {
  // A directory that lenx may write and search but not read, as a drop box
  // is: lenx cannot open it to lock it.
  fs::create_directory(At("drop"));
  fs::permissions(At("drop"), fs::perms::owner_write | fs::perms::owner_exec |
                                  fs::perms::group_write |
                                  fs::perms::group_exec |
                                  fs::perms::others_write |
                                  fs::perms::others_exec);
  ExpectNoInterleaving("drop/", RunAs::kUnprivileged, true);
}

TEST_F(CliTest, ARunWaitsForTheLockThenGivesUp) {
  // What another run holds while it rewrites data.bin: the directory's lock
  // and one on the file, which by then is the backup. A lock on the file
  // itself is a run that is still checking it.
  struct Case {
    const char* held;
    std::string locked;
    std::string reason;
  } const cases[] = {
      {"the directory", "",
       "its directory is locked, by another lenx run or another program"},
      {"the file", "data.bin",
       "is locked, by another lenx run or another program"},
      {"the old backup", "data.BAK",
       "its backup is locked, by another lenx run or another program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    Write("data.bin", "0123456789");
    Write("data.BAK", "another run's only copy");
    const int held = open(At(c.locked).c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    RunResult result = Run({"-ce", "data.bin", "4"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(AfterBanner(result), "\r\n");
    EXPECT_EQ(result.errors, "lenx: data.bin: " + c.reason + "\n");
    EXPECT_EQ(Read("data.bin"), "0123456789");
    EXPECT_EQ(Read("data.BAK"), "another run's only copy");

    close(held);  // lets the next run have the lock
    result = Run({"-ce", "data.bin", "4"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(Read("data.bin"), "0123");
    EXPECT_EQ(Read("data.BAK"), "0123456789");
  }
}

TEST_F(FaultTest, AFileThatChangesDuringTheRunIsTakenAsMeasured) {
  const std::string old_contents = SomeBytes(1000, 11);
  const std::string grown = old_contents + std::string(100, 'Z');
  const std::string truncate = "create#1=before:truncate -s ";
  const std::string append =
      "create#1=before:head -c 100 /dev/zero | tr '\\0' Z >> data.bin";
  struct Case {
    std::vector<std::string> operands;
    std::string fault;  // just after the check measured the file
    int status;
    std::string progress;
    std::string file;                   // afterwards
    std::optional<std::string> backup;  // afterwards
  } const cases[] = {
      // Cut short by someone else: too few bytes for the plan, so undone.
      {{"-ce", "data.bin", "500"}, truncate + "300 data.bin", 255,
       CutLine("DATA.BIN", "end", 500) + kUndone, old_contents.substr(0, 300),
       std::nullopt},
      {{"-cb", "data.bin", "500"}, truncate + "800 data.bin", 255,
       CutLine("DATA.BIN", "start", 500) + kUndone, old_contents.substr(0, 800),
       std::nullopt},
      {{"-fe", "data.bin", "2000", "0"}, truncate + "999 data.bin", 255,
       PadLine("DATA.BIN", "end", 2000) + kUndone, old_contents.substr(0, 999),
       std::nullopt},
      // Grown: the new file is made of the bytes that were measured, and
      // the rest stays in the backup.
      {{"-ce", "data.bin", "500"}, append, 0,
       CutLine("DATA.BIN", "end", 500), old_contents.substr(0, 500), grown},
      {{"-cb", "data.bin", "500"}, append, 0,
       CutLine("DATA.BIN", "start", 500), old_contents.substr(500), grown},
      {{"-fe", "data.bin", "1500", "7"}, append, 0,
       PadLine("DATA.BIN", "end", 1500), old_contents + std::string(500, '\7'),
       grown},
      {{"-fb", "data.bin", "1500", "7"}, append, 0,
       PadLine("DATA.BIN", "start", 1500),
       std::string(500, '\7') + old_contents, grown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.operands) + " with " + c.fault);
    fs::remove(At("data.BAK"));
    Write("data.bin", old_contents);
    const RunResult result = RunWith({"LENX_FAULT_AT=" + c.fault}, c.operands);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(AfterBanner(result), c.progress);
    EXPECT_BYTES(Read("data.bin"), c.file);
    EXPECT_EQ(Exists("data.BAK"), c.backup.has_value());
    if (c.backup) {
      EXPECT_BYTES(Read("data.BAK"), *c.backup);
    }
    if (c.status != 0) {
      EXPECT_EQ(result.errors,
                "lenx: data.bin: ended before the length measured at the "
                "check\n");
    }
  }
}

// Another program changes what the file's name holds just before a step of
// the switch: lenx must take nothing that is not the file it checked, and
// leave the other program's file where it put it.
TEST_F(FaultTest, AFileSwappedInBeforeTheSwitchIsNeverTaken) {
  Write("victim.txt", "not to be touched");
  const std::string moved = "mv data.bin data.bin.moved && ";
  struct Case {
    std::string fault;
    std::string left;  // what the file's name holds afterwards
  } const cases[] = {
      // Before the old contents get their second name: a FIFO.
      {"linkat#2=before:" + moved + "mkfifo data.bin", "<a FIFO>"},
      // Before the exchange: a logger that opens its log by name made it
      // anew, and a link planted to another file.
      {"renameat2#1=before:" + moved + "echo planted > data.bin", "planted\n"},
      {"renameat2#1=before:" + moved + "ln -s victim.txt data.bin",
       "<a link>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    fs::remove(At("data.bin"));
    fs::remove(At("data.bin.moved"));
    const std::string old_contents = SomeBytes(1000, 13);
    Write("data.bin", old_contents);
    Write("data.BAK", "an older backup");
    const RunResult result =
        RunWith({"LENX_FAULT_AT=" + c.fault}, {"-ce", "data.bin", "10"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(AfterBanner(result),
              CutLine("DATA.BIN", "end", 10) +
                  "\r\nUnable to rename DATA.BIN to DATA.BAK");
    EXPECT_EQ(result.errors,
              "lenx: data.bin: changed after lenx checked it\n");
    struct stat status {};
    ASSERT_EQ(lstat(At("data.bin").c_str(), &status), 0);
    if (c.left == "<a FIFO>") {
      EXPECT_TRUE(S_ISFIFO(status.st_mode));
    } else if (c.left == "<a link>") {
      EXPECT_TRUE(S_ISLNK(status.st_mode));
    } else {
      EXPECT_EQ(Read("data.bin"), c.left);
    }
    EXPECT_BYTES(Read("data.bin.moved"), old_contents);
    EXPECT_EQ(Read("victim.txt"), "not to be touched");
    EXPECT_EQ(Read("data.BAK"), "an older backup");
    EXPECT_EQ(Names(), (std::vector<std::string>{"data.BAK", "data.bin",
                                                 "data.bin.moved",
                                                 "victim.txt"}));
  }
}

// Each step of making the new file and of switching it in, failing: the
// file keeps its old contents and the older backup stays, with nothing of
// lenx's own left beside them.
TEST_F(FaultTest, AFailingStepChangesNothing) {
  const std::string rename_failed = "\r\nUnable to rename DATA.BIN to DATA.BAK";
  struct Case {
    std::string fault;
    int status;
    std::string after_progress;
    std::string reason;
  } const cases[] = {
      {"fchmod=fail:EIO", 255, kUndone, "Input/output error"},
      {"fsetxattr=fail:EIO", 255, kUndone, "Input/output error"},
      {"fsync#1=fail:EIO", 255, kUndone, "Input/output error"},
      {"pwrite=fail:ENOSPC", 255, kUndone, "No space left on device"},
      // The new contents' working name.
      {"linkat#1=fail:ENOSPC", 255, kUndone, "No space left on device"},
      // The old contents' second name, the exchange, the last rename.
      {"linkat#2=fail:EMLINK", 1, rename_failed, "Too many links"},
      {"renameat2#1=fail:EIO", 1, rename_failed, "Input/output error"},
      {"renameat#1=fail:EPERM", 1, rename_failed, "Operation not permitted"},
      {"renameat#1=fail:EIO", 1, rename_failed, "Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const std::string old_contents = SomeBytes(20000, 15);
    Write("data.bin", old_contents);
    Write("data.BAK", "an older backup");
    // An attribute for the new file to be given.
    if (setxattr(At("data.bin").c_str(), "user.origin", "x", 1, 0) != 0 &&
        c.fault.rfind("fsetxattr", 0) == 0) {
      continue;  // no user attributes on this file system
    }
    // Through the blocks, so that writes are what fail.
    const RunResult result = RunWith(
        {"LENX_FAULT_AT=" + c.fault, "LENX_FAULT_COPY_FILE_RANGE=EXDEV"},
        {"-ce", "data.bin", "10000"});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(AfterBanner(result),
              CutLine("DATA.BIN", "end", 10000) + c.after_progress);
    EXPECT_EQ(result.errors, "lenx: data.bin: " + c.reason + "\n");
    EXPECT_BYTES(Read("data.bin"), old_contents);
    EXPECT_EQ(Read("data.BAK"), "an older backup");
    EXPECT_EQ(Names(), (std::vector<std::string>{"data.BAK", "data.bin"}));
  }
}

TEST_F(FaultTest, AReasonNamesTheFileAsTyped) {
  fs::create_directory(At("data"));
  Write("data/app.log", "0123456789");
  fs::create_symlink("data/app.log", At("link.log"));
  const RunResult result =
      RunWith({"LENX_FAULT_AT=fchmod=fail:EIO"}, {"-ce", "link.log", "4"});
  EXPECT_EQ(result.status, 255);
  // Standard output names the file the link leads to; the reason, the name
  // the user typed.
  EXPECT_EQ(AfterBanner(result),
            CutLine("DATA/APP.LOG", "end", 4) +
                "\r\nUnable to write DATA/APP.LOG; it keeps its old "
                "contents.\r\n");
  EXPECT_EQ(result.errors, "lenx: link.log: Input/output error\n");
  EXPECT_EQ(Read("data/app.log"), "0123456789");
}

TEST_F(FaultTest, AFailingChangeOfOwnerAsRootChangesNothing) {
  if (!RunningAsRoot()) GTEST_SKIP() << "only root gives a file away";
  Write("data.bin", "0123456789");
  ASSERT_EQ(chown(At("data.bin").c_str(), 65534, 65534), 0);
  const RunResult result =
      RunWith({"LENX_FAULT_AT=fchown=fail:EIO"}, {"-ce", "data.bin", "4"});
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(AfterBanner(result), CutLine("DATA.BIN", "end", 4) + kUndone);
  EXPECT_EQ(result.errors, "lenx: data.bin: Input/output error\n");
  EXPECT_EQ(Read("data.bin"), "0123456789");
  EXPECT_EQ(Names(), (std::vector<std::string>{"data.bin"}));
}

TEST_F(FaultTest, NamesThatCannotBeMadeDurableAreNeverStatusZero) {
  Write("data.bin", "0123456789");
  const RunResult result =
      RunWith({"LENX_FAULT_AT=fsync#2=fail:EIO"}, {"-ce", "data.bin", "4"});
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(AfterBanner(result), CutLine("DATA.BIN", "end", 4));
  EXPECT_EQ(result.errors,
            "lenx: data.bin: the new contents are in place, but the system "
            "could not make the change durable: Input/output error\n");
  // In place, whole, with the old contents in the backup.
  EXPECT_EQ(Read("data.bin"), "0123");
  EXPECT_EQ(Read("data.BAK"), "0123456789");
}

// Killed between any two steps, a run leaves a whole file under the file's
// name, and the same command run again finishes the job.
// Where the file system cannot make a file without a name, exchange two
// names or give a file a second name, the result is the same.
TEST_F(FaultTest, EveryFallbackMakesTheSameFileAndBackup) {
  const std::string old_contents = SomeBytes(30000, 18);
  for (const char* faults : {
           "create#1=fail:EOPNOTSUPP",
           "renameat2#1=fail:EINVAL",
           "linkat#2=fail:EPERM",
           // No second names at all, as on FAT.
           "create#1=fail:EOPNOTSUPP\nlinkat#1=fail:EPERM",
       }) {
    SCOPED_TRACE(faults);
    Write("data.bin", old_contents);
    Write("data.BAK", "an older backup");
    const RunResult result = RunWith({"LENX_FAULT_AT=" + std::string(faults)},
                                     {"-fb", "data.bin", "40000", "255"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(AfterBanner(result), PadLine("DATA.BIN", "start", 40000));
    EXPECT_BYTES(Read("data.bin"), std::string(10000, '\xff') + old_contents);
    EXPECT_BYTES(Read("data.BAK"), old_contents);
    EXPECT_EQ(Names(), (std::vector<std::string>{"data.BAK", "data.bin"}));
  }
}

TEST_F(FaultTest, UnfinishedNewContentsUnderTheirNameAreRemovedByTheNextRun) {
  const std::string old_contents = SomeBytes(30000, 19);
  Write("data.bin", old_contents);
  // Killed half-way through the copy, where the new file has a name.
  const RunResult killed = RunWith(
      {"LENX_FAULT_AT=create#1=fail:EOPNOTSUPP\npwrite#1=signal:9",
       "LENX_FAULT_COPY_FILE_RANGE=EXDEV"},
      {"-ce", "data.bin", "20000"});
  EXPECT_EQ(killed.signal, SIGKILL);
  EXPECT_BYTES(Read("data.bin"), old_contents);
  EXPECT_TRUE(Exists("data.bin.lenx-new"));

  const RunResult retry = Run({"-ce", "data.bin", "20000"});
  EXPECT_EQ(retry.status, 0);
  EXPECT_EQ(retry.errors,
            "lenx: data.bin: removed what a run that was stopped left "
            "unfinished\n");
  EXPECT_BYTES(Read("data.bin"), old_contents.substr(0, 20000));
  EXPECT_BYTES(Read("data.BAK"), old_contents);
  EXPECT_EQ(Names(), (std::vector<std::string>{"data.BAK", "data.bin"}));
}

TEST_F(FaultTest, AKillAtAnyStepLeavesAWholeFileForTheRetry) {
  const std::string old_contents = SomeBytes(5000, 16);
  const std::string new_contents = old_contents.substr(0, 10);
  for (const char* step : {"create#1", "fsync#1", "linkat#1", "linkat#2",
                           "renameat2#1", "renameat#1", "unlinkat#1",
                           "fsync#2"}) {
    SCOPED_TRACE(step);
    for (const std::string& name : Names()) fs::remove(At(name));
    Write("data.bin", old_contents);
    Write("data.BAK", "an older backup");
    const RunResult killed = RunWith(
        {"LENX_FAULT_AT=" + std::string(step) + "=signal:9"},
        {"-ce", "data.bin", "10"});
    EXPECT_EQ(killed.signal, SIGKILL);
    const std::string left = Read("data.bin");
    EXPECT_TRUE(left == old_contents || left == new_contents) << left.size();

    const RunResult retry = Run({"-ce", "data.bin", "10"});
    if (left == old_contents) {
      EXPECT_EQ(retry.status, 0);
    } else {
      EXPECT_EQ(retry.status, 2);  // cut already
    }
    EXPECT_EQ(Read("data.bin"), new_contents);
    EXPECT_BYTES(Read("data.BAK"), old_contents);
    EXPECT_EQ(Names(), (std::vector<std::string>{"data.BAK", "data.bin"}));
  }
}

TEST_F(FaultTest, ARunKilledAfterTheExchangeIsFinishedByTheNext) {
  const std::string old_contents = SomeBytes(3000, 17);
  Write("data.bin", old_contents);
  Write("data.BAK", "an older backup");
  const RunResult killed = RunWith({"LENX_FAULT_AT=renameat2#1=signal:9"},
                                   {"-cb", "data.bin", "1000"});
  EXPECT_EQ(killed.signal, SIGKILL);
  EXPECT_BYTES(Read("data.bin"), old_contents.substr(2000));
  EXPECT_BYTES(Read("data.bin.lenx-old"), old_contents);
  EXPECT_EQ(Read("data.BAK"), "an older backup");

  // Any run on the file finishes the switch first, a refused one too.
  const RunResult next = Run({"-cb", "data.bin", "5000"});
  EXPECT_EQ(next.status, 2);
  EXPECT_EQ(next.errors,
            "lenx: data.bin: finished the rewrite of a run that was stopped: "
            "its old contents are now in data.BAK\n");
  EXPECT_BYTES(Read("data.bin"), old_contents.substr(2000));
  EXPECT_BYTES(Read("data.BAK"), old_contents);
  EXPECT_EQ(Names(), (std::vector<std::string>{"data.BAK", "data.bin"}));
}

TEST_F(FaultTest, AStepBackThatFailsLeavesTheNextRunToFinish) {
  const std::string old_contents = SomeBytes(1000, 14);
  Write("data.bin", old_contents);
  const RunResult result =
      RunWith({"LENX_FAULT_AT=renameat#1=fail:EPERM\nrenameat2#2=fail:EIO"},
              {"-ce", "data.bin", "10"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(AfterBanner(result),
            CutLine("DATA.BIN", "end", 10) +
                "\r\nUnable to write DATA.BIN; its old contents are in "
                "DATA.BIN.LENX-OLD\r\n");
  EXPECT_EQ(result.errors,
            "lenx: data.bin: Operation not permitted; the old contents stay "
            "in data.bin.lenx-old (Input/output error)\n");
  EXPECT_BYTES(Read("data.bin"), old_contents.substr(0, 10));
  EXPECT_BYTES(Read("data.bin.lenx-old"), old_contents);
  // The obvious retry finds the file whole, cut already, and the old
  // contents go on to be its backup.
  const RunResult retry = Run({"-ce", "data.bin", "10"});
  EXPECT_EQ(retry.status, 2);
  EXPECT_BYTES(Read("data.BAK"), old_contents);
  EXPECT_EQ(Names(), (std::vector<std::string>{"data.BAK", "data.bin"}));
}

TEST_F(FaultTest, AnotherRunsFileUnderTheBackupNameIsNeverDeleted) {
  // data.txt and data.dat share the backup name data.BAK. Another run's
  // data.dat appears there, renamed and locked, after this run checked:
  // it is that run's only copy.
  Write("data.txt", "0123456789");
  const RunResult result =
      RunWith({"LENX_FAULT_LOCKED_BACKUP=data.BAK"}, {"-ce", "data.txt", "4"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(AfterBanner(result),
            "\r\n\r\nUnable to rename DATA.TXT to DATA.BAK");
  EXPECT_EQ(result.errors,
            "lenx: data.BAK: is locked, by another lenx run or another "
            "program\n");
  EXPECT_EQ(Read("data.txt"), "0123456789");
  EXPECT_EQ(Read("data.BAK"), "another run's only copy");
}

TEST_F(FaultTest, ABackupNameThatCannotBeLookedAtIsNeverDeleted) {
  Write("data.txt", "0123456789");
  Write("data.BAK", "an older backup");
  Write("X.BAK", "the only copy");
  struct Case {
    std::vector<std::string> operands;
    std::string after_banner;
    std::string reason;
  } const cases[] = {
      {{"-ce", "data.txt", "4"},
       "\r\n\r\nUnable to rename DATA.TXT to DATA.BAK",
       "lenx: data.BAK: Input/output error\n"},
      // Its backup name is its own: not knowing that must not delete it.
      // The file itself cannot be looked at either, so the check stops.
      {{"-ce", "X.BAK", "4"}, "\r\n", "lenx: X.BAK: Input/output error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.operands));
    const RunResult result =
        RunWith({"LENX_FAULT_STAT_EIO=.BAK"}, c.operands);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(AfterBanner(result), c.after_banner);
    EXPECT_EQ(result.errors, c.reason);
  }
  EXPECT_EQ(Read("data.txt"), "0123456789");
  EXPECT_EQ(Read("data.BAK"), "an older backup");
  EXPECT_EQ(Read("X.BAK"), "the only copy");
}

// What another program does with the file, or has put beside it, when lenx
// comes to check it.
TEST_F(CliTest, AWriterIsRefusedAndAReaderIsNot) {
  Write("data.bin", "0123456789");
  const int writer = open(At("data.bin").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(writer, 0);
  RunResult result = Run({"-ce", "data.bin", "4"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(AfterBanner(result), "\r\n");
  EXPECT_EQ(result.errors,
            "lenx: data.bin: is open for writing in another program\n");
  EXPECT_EQ(Read("data.bin"), "0123456789");
  EXPECT_EQ(Names(), (std::vector<std::string>{"data.bin"}));
  close(writer);

  const int reader = open(At("data.bin").c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  result = Run({"-ce", "data.bin", "4"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(Read("data.bin"), "0123");
  EXPECT_EQ(Read("data.BAK"), "0123456789");
  close(reader);
}

TEST_F(CliTest, OnlyAnOlderBackupMayBeReplaced) {
  ASSERT_EQ(mkfifo(At("fifo.BAK").c_str(), 0644), 0);
  const int listening = MakeSocket(At("socket.BAK"));
  ASSERT_GE(listening, 0);
  fs::create_symlink("victim.txt", At("link.BAK"));
  Write("victim.txt", "not to be touched");
  for (const std::string stem : {"fifo", "socket", "link"}) {
    SCOPED_TRACE(stem);
    std::string shown = stem;
    for (char& c : shown) c = static_cast<char>(std::toupper(c));
    Write(stem + ".txt", "0123456789");
    const RunResult result = Run({"-ce", stem + ".txt", "4"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(AfterBanner(result), "\r\n\r\nUnable to rename " +
                                       shown + ".TXT to " + shown + ".BAK");
    EXPECT_EQ(result.errors,
              "lenx: " + stem + ".BAK: not a regular file\n");
    EXPECT_EQ(Read(stem + ".txt"), "0123456789");
  }
  close(listening);
  EXPECT_EQ(Read("victim.txt"), "not to be touched");
  EXPECT_EQ(Names(), (std::vector<std::string>{
                         "fifo.BAK", "fifo.txt", "link.BAK", "link.txt",
                         "socket.BAK", "socket.txt", "victim.txt"}));
}

TEST_F(CliTest, WorkingNamesAreNeverTakenForAUsersFile) {
  for (const char* name : {"data.bin.lenx-old", "data.bin.lenx-new"}) {
    SCOPED_TRACE(name);
    Write(name, "0123456789");
    const RunResult result = Run({"-ce", name, "4"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(AfterBanner(result), "\r\n");
    EXPECT_EQ(result.errors, "lenx: " + std::string(name) +
                                 ": is a name lenx keeps for a rewrite under "
                                 "way\n");
    EXPECT_EQ(Read(name), "0123456789");
  }
}

TEST_F(CliTest, ALinkOfAnotherUserIsNotFollowedByRoot) {
  if (!RunningAsRoot()) GTEST_SKIP() << "the rule is root's";
  Write("target.txt", "0123456789");
  fs::create_symlink("target.txt", At("mine.txt"));
  fs::create_symlink("target.txt", At("theirs.txt"));
  ASSERT_EQ(lchown(At("theirs.txt").c_str(), 65534, 65534), 0);
  fs::create_directory(At("real"));
  Write("real/inner.txt", "abcdefghij");
  fs::create_directory_symlink("real", At("their-dir"));
  ASSERT_EQ(lchown(At("their-dir").c_str(), 65534, 65534), 0);
  for (const char* path : {"theirs.txt", "their-dir/inner.txt"}) {
    SCOPED_TRACE(path);
    const RunResult result = Run({"-ce", path, "4"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(AfterBanner(result), "\r\n");
    EXPECT_EQ(result.errors,
              "lenx: " + std::string(path) +
                  ": a link owned by another user is not followed as root\n");
  }
  EXPECT_EQ(Read("target.txt"), "0123456789");
  EXPECT_EQ(Read("real/inner.txt"), "abcdefghij");
  // Root's own link is followed as before.
  const RunResult own = Run({"-ce", "mine.txt", "4"});
  EXPECT_EQ(own.status, 0);
  EXPECT_EQ(Read("target.txt"), "0123");
  EXPECT_EQ(Read("target.BAK"), "0123456789");
}

// The command's standard output, or "" when it could not be run.
std::string OutputOf(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char block[4096];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, pipe)) > 0) {
      output.append(block, got);
    }
    if (pclose(pipe) != 0) output.clear();
  }
  return output;
}

TEST_F(CliTest, AccessListsAndExtendedAttributesAreKept) {
  Write("data.bin", "0123456789");
  const std::string file = At("data.bin").string();
  if (setxattr(file.c_str(), "user.origin", "lab 7", 5, 0) != 0) {
    GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
  }
  const bool root = RunningAsRoot();
  if (root) {
    ASSERT_EQ(setxattr(file.c_str(), "trusted.kept", "t", 1, 0), 0);
  }
  // Read and write for one user alone, nothing for the group: a new file
  // with plain permission bits would let the group in, or lock the user out.
  const bool acl = std::system(("setfacl -m u:65534:rw,g::-,m::rw,o::- '" +
                                file + "' 2>/dev/null")
                                   .c_str()) == 0;
  const std::string acl_before =
      acl ? OutputOf("getfacl -cpn '" + file + "'") : "";
  const RunResult result = Run({"-ce", "data.bin", "4"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(Read("data.bin"), "0123");
  char value[16] = {};
  EXPECT_EQ(getxattr(file.c_str(), "user.origin", value, sizeof value), 5);
  EXPECT_STREQ(value, "lab 7");
  if (root) {
    EXPECT_EQ(getxattr(file.c_str(), "trusted.kept", value, sizeof value), 1);
  }
  if (!acl) {
    GTEST_SKIP() << "setfacl is not installed; the attributes were kept";
  }
  EXPECT_EQ(OutputOf("getfacl -cpn '" + file + "'"), acl_before);
  EXPECT_NE(acl_before.find("user:65534:rw-"), std::string::npos) << acl_before;
}

TEST_F(CliTest, CapabilitiesAreKeptOrTheFileIsRefused) {
  if (!RunningAsRoot()) GTEST_SKIP() << "only root sets capabilities";
  Write("tool.bin", "0123456789");
  const std::string file = At("tool.bin").string();
  ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
  // cap_net_raw in the permitted set (revision 2 of the attribute); after
  // the change of owner, which clears capabilities.
  const std::uint32_t capability[5] = {0x02000000, 1u << 13, 0, 0, 0};
  ASSERT_EQ(setxattr(file.c_str(), "security.capability", capability,
                     sizeof capability, 0),
            0)
      << std::strerror(errno);
  // Someone who may rewrite the file but not give it capabilities.
  RunResult result = Run({"-ce", "tool.bin", "4"}, RunAs::kUnprivileged);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(AfterBanner(result), "\r\n");
  EXPECT_EQ(result.errors,
            "lenx: tool.bin: has file capabilities, which the new file cannot "
            "keep without CAP_SETFCAP\n");
  EXPECT_EQ(Read("tool.bin"), "0123456789");

  result = Run({"-ce", "tool.bin", "4"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(Read("tool.bin"), "0123");
  std::uint32_t kept[5] = {};
  EXPECT_EQ(getxattr(file.c_str(), "security.capability", kept, sizeof kept),
            static_cast<ssize_t>(sizeof capability));
  EXPECT_EQ(std::memcmp(kept, capability, sizeof kept), 0);
}
// What a run shows on a terminal: lenx started with its standard error on a
// pseudo-terminal, as in a terminal window, and its standard output in a
// pipe.
struct TerminalRun {
  RunResult result;
  std::string terminal;  // every byte lenx wrote to the terminal
  // When the first of them arrived, counted from the start.
  std::chrono::milliseconds first_byte_after{-1};
  std::chrono::milliseconds took{0};
};

// The terminal is raw, so that the bytes read are the bytes lenx wrote.
TerminalRun RunOnTerminal(const fs::path& directory,
                          const std::vector<std::string>& operands,
                          std::vector<std::string> environment) {
  TerminalRun run;
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return run;
  }
  const int other_end = open(ptsname(terminal), O_RDWR | O_NOCTTY);
  termios settings{};
  if (other_end < 0 || tcgetattr(other_end, &settings) != 0) {
    ADD_FAILURE() << "cannot open the pseudo-terminal";
    return run;
  }
  cfmakeraw(&settings);
  EXPECT_EQ(tcsetattr(other_end, TCSANOW, &settings), 0);
  int output[2];
  if (pipe(output) != 0) {
    ADD_FAILURE() << "pipe failed";
    return run;
  }
  const char* binary = std::getenv("LENX_BINARY");
  std::vector<std::string> command = {binary != nullptr ? binary : "lenx"};
  command.insert(command.end(), operands.begin(), operands.end());
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int no_input = open("/dev/null", O_RDONLY);
    if (no_input < 0 || dup2(no_input, STDIN_FILENO) < 0 ||
        dup2(output[1], STDOUT_FILENO) < 0 ||
        dup2(other_end, STDERR_FILENO) < 0 || chdir(directory.c_str()) != 0) {
      _exit(127);
    }
    for (const int fd : {output[0], output[1], other_end, terminal}) close(fd);
    for (std::string& setting : environment) putenv(setting.data());
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(output[1]);
  close(other_end);
  pollfd streams[2] = {{output[0], POLLIN, 0}, {terminal, POLLIN, 0}};
  std::string* const collected[2] = {&run.result.output, &run.terminal};
  int open_streams = 2;
  const auto deadline = start + std::chrono::seconds(20);
  while (open_streams > 0 && std::chrono::steady_clock::now() < deadline) {
    if (poll(streams, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t got = read(streams[i].fd, chunk, sizeof chunk);
      if (got <= 0) {  // a terminal whose other end has closed gives EIO
        close(streams[i].fd);
        streams[i].fd = -1;
        --open_streams;
        continue;
      }
      if (i == 1 && run.terminal.empty()) {
        run.first_byte_after =
            std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
      }
      collected[i]->append(chunk, static_cast<std::size_t>(got));
    }
  }
  run.result.timed_out = open_streams > 0;
  if (run.result.timed_out) kill(child, SIGKILL);
  for (const pollfd& stream : streams) {
    if (stream.fd >= 0) close(stream.fd);
  }
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  if (WIFEXITED(wait_status)) run.result.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) run.result.signal = WTERMSIG(wait_status);
  return run;
}

// How many times the line was drawn: each drawing starts with a carriage
// return and the line's first word.
std::size_t Drawings(const std::string& terminal) {
  std::size_t count = 0;
  for (std::size_t at = terminal.find("\rlenx: "); at != std::string::npos;
       at = terminal.find("\rlenx: ", at + 1)) {
    ++count;
  }
  return count;
}

// Whether the terminal ends with the line wiped: a carriage return, blanks
// over all of the longest line drawn, and a carriage return.
bool EndsWiped(const std::string& terminal) {
  if (terminal.size() < 2 || terminal.back() != '\r') return false;
  const std::size_t start = terminal.rfind('\r', terminal.size() - 2);
  if (start == std::string::npos) return false;
  const std::string blanks =
      terminal.substr(start + 1, terminal.size() - start - 2);
  std::size_t longest = 0;
  for (std::size_t at = terminal.find('\r'); at < start;) {
    const std::size_t next = terminal.find('\r', at + 1);
    longest = std::max(longest, next - at - 1);
    at = next;
  }
  return !blanks.empty() && blanks == std::string(blanks.size(), ' ') &&
         blanks.size() >= longest;
}

class ProgressTest : public FaultTest {
 protected:
  // Each write of 1 MiB, by the kernel's copy or lenx's own blocks, waits
  // 60 ms first, as if the disk were slow: a rewrite of 32 MiB takes about
  // two seconds.
  std::vector<std::string> SlowDisk() const {
    return {"LENX_FAULT_SLOW_MS=60", "LENX_FAULT_COPY_FILE_RANGE_MOST=1048576",
            "LD_PRELOAD=" + library_};
  }
  TerminalRun Watched(const std::vector<std::string>& operands,
                      std::vector<std::string> environment) {
    TerminalRun run = RunOnTerminal(directory_, operands, environment);
    EXPECT_FALSE(run.result.timed_out) << "lenx did not finish";
    return run;
  }
};

TEST_F(ProgressTest, ALongRewriteShowsOneLineOnATerminalAndWipesIt) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  struct Case {
    std::vector<std::string> operands;
    std::string total;
    std::string console;
    std::string expected;  // of old_contents below
  };
  const std::string old_contents = SomeBytes(40 * kMiB, 21);
  const Case cases[] = {
      {{"-ce", "data.bin", "32M"},
       " of 32.0 MiB (",
       CutLine("DATA.BIN", "end", 32 * kMiB),
       old_contents.substr(0, 32 * kMiB)},
      {{"-fb", "data.bin", "41MiB", "0xff"},
       " of 41.0 MiB (",
       PadLine("DATA.BIN", "start", 41 * kMiB),
       std::string(kMiB, '\xff') + old_contents},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.operands));
    Write("data.bin", old_contents);
    fs::remove(At("data.BAK"));
    const TerminalRun run = Watched(c.operands, SlowDisk());
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(AfterBanner(run.result), c.console);
    EXPECT_BYTES(Read("data.bin"), c.expected);
    EXPECT_BYTES(Read("data.BAK"), old_contents);
    // The rewrite ran long enough for the line to show.
    ASSERT_GT(run.took.count(), 1500);
    EXPECT_GE(run.first_byte_after.count(), 900) << "shown too early";
    EXPECT_EQ(run.terminal.rfind("\rlenx: ", 0), 0u) << run.terminal;
    EXPECT_NE(run.terminal.find(c.total), std::string::npos) << run.terminal;
    EXPECT_NE(run.terminal.find("iB/s"), std::string::npos) << run.terminal;
    EXPECT_EQ(run.terminal.find('\n'), std::string::npos) << run.terminal;
    EXPECT_TRUE(EndsWiped(run.terminal)) << ::testing::PrintToString(run.terminal);
    // A few times a second at most, over the time after the first second.
    const std::size_t most = static_cast<std::size_t>(run.took.count()) / 250;
    EXPECT_GE(Drawings(run.terminal), 1u);
    EXPECT_LE(Drawings(run.terminal), most) << run.terminal;
  }
}

TEST_F(ProgressTest, NothingIsShownOnAPipeOrForAShortRewrite) {
  const std::string old_contents = SomeBytes(40 << 20, 22);
  Write("data.bin", old_contents);
  // Standard error a pipe, as in a script or a log: not one byte.
  RunOptions options;
  options.environment = SlowDisk();
  const RunResult piped =
      RunLenx(directory_.string(), {"-ce", "data.bin", "32M"}, options);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(AfterBanner(piped), CutLine("DATA.BIN", "end", 32 << 20));
  EXPECT_EQ(piped.errors, "");
  EXPECT_BYTES(Read("data.bin"), old_contents.substr(0, 32 << 20));

  // A terminal, but a rewrite that is over within a second.
  fs::remove(At("data.BAK"));
  Write("data.bin", old_contents);
  const TerminalRun quick = Watched({"-ce", "data.bin", "32M"}, {});
  EXPECT_EQ(quick.result.status, 0);
  ASSERT_LT(quick.took.count(), 900) << "too slow a machine to tell";
  EXPECT_EQ(quick.terminal, "");
}

// A rewrite that fails once the line is shown wipes it before it says why,
// so that the reason is a line of its own.
TEST_F(ProgressTest, AFailureWipesTheLineBeforeTheReason) {
  const std::string old_contents = SomeBytes(40 << 20, 23);
  Write("data.bin", old_contents);
  std::vector<std::string> environment = SlowDisk();
  // Through lenx's own blocks, the 28th of which cannot be written.
  environment.push_back("LENX_FAULT_COPY_FILE_RANGE=EXDEV");
  environment.push_back("LENX_FAULT_AT=pwrite#28=fail:EIO");
  const TerminalRun run = Watched({"-ce", "data.bin", "32M"}, environment);
  EXPECT_EQ(run.result.status, 255);
  EXPECT_EQ(AfterBanner(run.result),
            CutLine("DATA.BIN", "end", 32 << 20) + kUndone);
  const std::string reason = "lenx: data.bin: Input/output error\n";
  ASSERT_GT(run.terminal.size(), reason.size());
  EXPECT_EQ(run.terminal.substr(run.terminal.size() - reason.size()), reason);
  EXPECT_GE(Drawings(run.terminal), 1u) << run.terminal;
  EXPECT_TRUE(EndsWiped(
      run.terminal.substr(0, run.terminal.size() - reason.size())))
      << ::testing::PrintToString(run.terminal);
  EXPECT_BYTES(Read("data.bin"), old_contents);
  EXPECT_FALSE(Exists("data.BAK"));
}
#endif  // !_WIN32

}  // namespace
}  // namespace lenx::testing
