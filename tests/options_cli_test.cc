// End-to-end: the options (--quiet, --whole-lines, --wait, --), wherever a
// script puts them, and the operands lenx ignores, which it names.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string_view>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace lenx::testing {
namespace {

namespace fs = std::filesystem;

// Adds nothing to CliTest; the separate name makes these tests a suite of their own, to be
// reported and filtered together.
class OptionTest : public CliTest {};

// ------------------------------------------------------------ ignored operands

TEST_F(OptionTest, OperandsPastTheSwitchsOwnAreIgnoredAndNamed) {
  const struct Case {
    std::vector<std::string> operands;
    int status;
    std::string after_banner;
    // Written with "\n" to keep the table short; the loop turns each one into kErrorLineEnd before
    // comparing.
    std::string errors;  // lines, each ended by "\n" here
  } cases[] = {
      {{"-cb", "a.log", "4", "b.log", "4"},
       0,
       CutLine("A.LOG", "start", 4),
       "lenx: b.log: extra operand, ignored\nlenx: 4: extra operand, ignored\n"},
      {{"-cb", "a.log", "4", "b.log"},
       0,
       CutLine("A.LOG", "start", 4),
       "lenx: b.log: extra operand, ignored\n"},
      // A cut reads no FILL: a fourth operand is one too many.
      {{"-ce", "a.log", "4", "0"},
       0,
       CutLine("A.LOG", "end", 4),
       "lenx: 0: extra operand, ignored\n"},
      {{"-fe", "a.log", "12", "0", "b.log"},
       0,
       PadLine("A.LOG", "end", 12),
       "lenx: b.log: extra operand, ignored\n"},
      {{"-fe", "a.log", "12", "0"}, 0, PadLine("A.LOG", "end", 12), ""},
      // Named before the run, whatever becomes of it.
      {{"-cb", "a.log", "99", "b.log"},
       2,
       "\r\n\r\nA.LOG is not over 99 bytes.\r\n",
       "lenx: b.log: extra operand, ignored\n"},
      // An invalid switch uses no operands: its refusal is as it was.
      {{"-x", "a.log", "4", "0", "b.log"},
       2,
       "\r\n\r\n-x is an invalid argument.\r\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.operands));
    // Each row needs full files again, because a cut or pad that succeeds rewrites a.log and
    // leaves a backup behind. Removing a.BAK when there is none, as on the first row, is no error.
    Write("a.log", "0123456789");
    Write("b.log", "abcdefghij");
    fs::remove(At("a.BAK"));
    const RunResult result = Run(c.operands);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(AfterBanner(result), c.after_banner);
    std::string errors = c.errors;
    if (kErrorLineEnd != "\n") {
      // The search goes on behind the line end just put in. With "\r\n", the text "a\nb" is
      // changed at 1 and searched again from 3; starting from 2 would find the new line feed and
      // replace it over and over.
      for (std::size_t at = 0; (at = errors.find('\n', at)) != errors.npos;
           at += kErrorLineEnd.size()) {
        errors.replace(at, 1, kErrorLineEnd);
      }
    }
    EXPECT_EQ(result.errors, errors);
    // The ignored operand names a file that exists, so this shows that lenx does not take it as a
    // second file to cut or pad.
    EXPECT_EQ(Read("b.log"), "abcdefghij");
    // With status 0 a.log was rewritten as asked, so only a refusal can be held against the old
    // contents.
    if (c.status != 0) {
      EXPECT_EQ(Read("a.log"), "0123456789");
    }
  }
}

#ifndef _WIN32
// Standard output and standard error on one file, as a terminal or "2>&1"
// shows them: what lenx says on either comes where it was said, so the
// banner is never behind a reason that followed it.
TEST_F(OptionTest, BothStreamsOnOneFileShowWhatWasSaidInItsOrder) {
  // The rows fix the order across the two streams: an extra operand is named before the cut's
  // progress line, and a refused length gives its reason before the usage text.
  const struct Case {
    std::vector<std::string> operands;
    std::string after_banner;
  } cases[] = {
      {{"-cb", "a.log", "4", "b.log"},
       "lenx: b.log: extra operand, ignored\n" + CutLine("A.LOG", "start", 4)},
      {{"-cb", "missing.log", "4"},
       "\r\nlenx: missing.log: No such file or directory\n"},
      {{"-cb", "a.log", "x4"},
       "\r\nlenx: x4: not a length in bytes\n" + kUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.operands));
    Write("a.log", "0123456789");
    fs::remove(At("a.BAK"));
    // The file that collects both streams lies beside the test's directory, not in it, so it is
    // not among the files lenx is run on. A directory called run1 gives run1.both.
    const std::string both = (directory_.parent_path() /
                              (directory_.filename().string() + ".both"))
                                 .string();
    // O_APPEND puts each write at the current end of the file, so neither stream can overwrite
    // what the other wrote. O_TRUNC drops anything left from an earlier run.
    const int fd =
        open(both.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    ASSERT_GE(fd, 0);
    RunOptions options;
    options.output_descriptor = fd;
    options.error_descriptor = fd;
    const RunResult result =
        StartLenx(directory_.string(), c.operands, options).Wait();
    close(fd);
    // Read after Wait has returned, when the run is over, and removed before the checks below: a
    // failing ASSERT leaves the test at once and would leave the file behind.
    const std::string said = ReadBytes(both, "the streams' file");
    fs::remove(both);
    EXPECT_FALSE(result.timed_out);
    // The banner first, whole; then the rest in the order it was said.
    constexpr std::string_view kNoticeEnd = "copy and share.";
    ASSERT_EQ(said.rfind("\r\nLenx", 0), 0u) << said;
    // The banner is cut off by its closing words, because the text to compare was read from a file
    // and is not the output of a RunResult. Without the ASSERT, npos would go into the sum below
    // and give a meaningless position.
    const std::size_t notice_end = said.find(kNoticeEnd);
    ASSERT_NE(notice_end, std::string::npos) << said;
    EXPECT_EQ(said.substr(notice_end + kNoticeEnd.size()), c.after_banner);
  }
}
#endif

// ------------------------------------------------------------ --quiet

// Every kind of outcome, run as it is and with --quiet: the same status, the
// same reasons on standard error and the same files, and nothing at all on
// standard output.
TEST_F(OptionTest, QuietSaysNothingOnStandardOutputAndChangesNothingElse) {
  const std::string old = "0123456789";
  struct Case {
    std::vector<std::string> operands;
    int status;
    std::string file;  // data.bin afterwards
    std::vector<std::string> faults;
  };
  // Small numbers make the results easy to follow: old has ten bytes, so a pad to 12 with 0x2e
  // puts two dots in front. It has no line feed either, which is why --whole-lines refuses the cut
  // with status 2.
  std::vector<Case> cases = {
      {{"-ce", "data.bin", "4"}, 0, "0123", {}},
      {{"-fb", "data.bin", "12", "0x2e"}, 0, ".." + old, {}},
      {{"-ce", "missing.bin", "4"}, 1, old, {}},
      {{"-ce", "data.bin", "10"}, 2, old, {}},
      {{"-fe", "data.bin", "10", "0"}, 2, old, {}},
      {{"-x", "data.bin", "4", "0"}, 2, old, {}},
      {{"-ce", "data.bin", "4", "--whole-lines"}, 2, old, {}},
      {{"-ce", "data.bin"}, 3, old, {}},
      {{"-ce", "data.bin", "4k2"}, 3, old, {}},
      {{"-fe", "data.bin", "12", "256"}, 3, old, {}},
      {{"-ce", "data.bin", "4", "--xyz"}, 3, old, {}},
      {{"--help"}, 0, old, {}},
      {{"--version"}, 0, old, {}},
  };
  // A failing write has to be provoked, so this row joins only where faults can be injected. The
  // pad then ends with 255, and data.bin must still hold its old contents.
  if (FaultsAvailable()) {
    cases.push_back({{"-fe", "data.bin", "12", "1"},
                     255,
                     old,
                     {"LENX_FAULT_AT=pwrite=fail:EIO"}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.operands));
    // Outlives the inner loop's passes, to carry the reasons of the loud run over to the quiet
    // one.
    std::string loud_errors;
    // The loud run must come first, as its standard error is what the quiet run is compared with.
    for (const bool quiet : {false, true}) {
      std::vector<std::string> operands = c.operands;
      // --quiet does not count as company for --help and --version: with it in front they still
      // end with status 0, as they do alone.
      if (quiet) operands.insert(operands.begin(), "--quiet");
      // Restored for both runs. After a loud cut to 4 the file is already "0123", and the quiet
      // run would be refused for a file not over 4 bytes.
      Write("data.bin", old);
      fs::remove(At("data.BAK"));
      const RunResult result =
          c.faults.empty() ? Run(operands) : RunWith(c.faults, operands);
      EXPECT_EQ(result.status, c.status) << quiet;
      EXPECT_BYTES(Read("data.bin"), c.file);
      if (!quiet) {
        // Even a refusal prints something when loud, so the empty output expected below is the
        // work of --quiet.
        EXPECT_FALSE(result.output.empty());
        loud_errors = result.errors;
        continue;
      }
      EXPECT_EQ(result.output, "");
      // Standard error says the same, whether or not lenx is quiet.
      EXPECT_EQ(result.errors, loud_errors);
    }
  }
}

// ------------------------------------------------------------ where options go

TEST_F(OptionTest, OptionsGoAnywhereUntilTwoDashes) {
  // Before --, an unknown option or a bad value ends the run with status 3, even where the cut
  // itself is valid and the option comes last. --quiet silences standard output only: the row that
  // lacks FILE and LENGTH still gives its reason on standard error.
  const struct Case {
    std::vector<std::string> operands;
    int status;
    std::string after_banner;  // "" with --quiet: nothing at all is written
    const char* file;          // the file that is rewritten, or none
    // One line without its line end, which the check adds; empty when nothing is expected on
    // standard error.
    std::string errors;
  } cases[] = {
      {{"--quiet", "-ce", "data.bin", "4"}, 0, "", "data.bin", ""},
      {{"-ce", "--quiet", "data.bin", "4"}, 0, "", "data.bin", ""},
      {{"-ce", "data.bin", "--quiet", "4"}, 0, "", "data.bin", ""},
      {{"-ce", "data.bin", "4", "--quiet"}, 0, "", "data.bin", ""},
      {{"--", "-ce", "data.bin", "4"},
       0,
       CutLine("DATA.BIN", "end", 4),
       "data.bin",
       ""},
      // After --, a file may be called --quiet.
      {{"-ce", "--", "--quiet", "4"},
       0,
       CutLine("--QUIET", "end", 4),
       "--quiet",
       ""},
      {{"--quiet", "-ce", "--", "--quiet", "4"}, 0, "", "--quiet", ""},
      {{"-ce", "data.bin", "4", "--", "--quiet"},
       0,
       CutLine("DATA.BIN", "end", 4),
       "data.bin",
       "lenx: --quiet: extra operand, ignored"},
      // The first word after -- is the switch.
      {{"--", "f.txt", "data.bin", "4", "0"},
       2,
       "\r\n\r\nf.txt is an invalid argument.\r\n",
       nullptr,
       ""},
      {{"-ce", "data.bin", "4", "--xyz"},
       3,
       kUsage,
       nullptr,
       "lenx: --xyz: unknown option"},
      {{"--xyz", "-ce", "data.bin", "4"},
       3,
       kUsage,
       nullptr,
       "lenx: --xyz: unknown option"},
      {{"--quiet=yes", "-ce", "data.bin", "4"},
       3,
       kUsage,
       nullptr,
       "lenx: --quiet=yes: takes no value"},
      {{"--wait=soon", "-ce", "data.bin", "4"},
       3,
       kUsage,
       nullptr,
       "lenx: --wait=soon: not a whole number of seconds"},
      // --help and --version are operands but alone.
      {{"--help", "data.bin", "4", "1"},
       2,
       "\r\n\r\n--help is an invalid argument.\r\n",
       nullptr,
       ""},
      {{"--quiet", "--", "data.bin"},
       3,
       "",
       nullptr,
       "lenx: missing FILE and LENGTH"},
      {{"--"}, 3, kUsage, nullptr, "lenx: missing SWITCH, FILE and LENGTH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.operands));
    Write("data.bin", "0123456789");
    // This file exists in every row, so the rows where --quiet is an option also show that the
    // file of that name is left alone.
    Write("--quiet", "abcdefghij");
    fs::remove(At("data.BAK"));
    fs::remove(At("--quiet.BAK"));
    const RunResult result = Run(c.operands);
    EXPECT_EQ(result.status, c.status);
    // AfterBanner has no banner to take off when lenx is quiet, so here the whole output must be
    // empty.
    if (c.after_banner.empty()) {
      EXPECT_EQ(result.output, "");
    } else {
      EXPECT_EQ(AfterBanner(result), c.after_banner);
    }
    EXPECT_EQ(result.errors, c.errors.empty() ? "" : c.errors + kErrorLineEnd);
    // A std::string cannot be made from a null pointer. The empty string stands in for it and
    // matches neither name, so both files are then expected unchanged.
    const std::string file = c.file == nullptr ? "" : c.file;
    EXPECT_EQ(Read("data.bin"), file == "data.bin" ? "0123" : "0123456789");
    EXPECT_EQ(Read("--quiet"), file == "--quiet" ? "abcd" : "abcdefghij");
  }
}

// ------------------------------------------------------------ --whole-lines

TEST_F(OptionTest, WholeLinesKeepTheMostWholeLinesThatFit) {
  const std::string lf = "one\ntwo\nthree\n";  // line feeds at 3, 7 and 13
  const std::string crlf = "one\r\ntwo\r\nthree\r\n";  // at 4, 9 and 16
  const std::string unended = "one\ntwo";
  // A line longer than the blocks lenx reads, either side of the boundary.
  const std::string long_line(200000, 'x');
  // The cut at 150000 falls among the x's, and the only line feed is at 4, so lenx must look back
  // over 149995 bytes to find it.
  const std::string long_tail = "head\n" + long_line;
  // 200006 bytes in all. Keeping the last 199996 starts at offset 10, and the next line feed is at
  // 200000, so here the search runs forward.
  const std::string long_head = long_line + "\ntail\n";
  // A cut at the end goes back to just past the last line feed within LENGTH: 10 bytes of lf reach
  // into "three", and 8 are kept. A cut at the start goes forward: the last 9 of 14 bytes begin at
  // offset 5, inside "two", so only "three\n" is left. The last 10 begin at 4, right behind a line
  // feed, and nothing more is dropped.
  const struct Case {
    const char* name;
    std::string old;
    // Its third character, b or e, also decides whether the progress line should say start or end.
    const char* switch_text;
    long length;
    std::string kept;
  } cases[] = {
      {"end, a line cut in two is dropped", lf, "-ce", 10, "one\ntwo\n"},
      {"end, a boundary exactly at LENGTH", lf, "-ce", 8, "one\ntwo\n"},
      {"end, the first line alone", lf, "-ce", 4, "one\n"},
      {"end, CR LF lines", crlf, "-ce", 12, "one\r\ntwo\r\n"},
      {"end, a CR LF cut between CR and LF", crlf, "-ce", 9, "one\r\n"},
      {"end, a last line without a line feed", unended, "-ce", 6, "one\n"},
      {"end, far back", long_tail, "-ce", 150000, "head\n"},
      {"start, a boundary exactly at the cut", lf, "-cb", 10, "two\nthree\n"},
      {"start, a line cut in two is dropped", lf, "-cb", 9, "three\n"},
      {"start, the last line alone", lf, "-cb", 6, "three\n"},
      {"start, CR LF lines", crlf, "-cb", 12, "two\r\nthree\r\n"},
      {"start, a CR LF cut between CR and LF", crlf, "-cb", 13,
       "two\r\nthree\r\n"},
      {"start, a last line without a line feed", unended, "-cb", 5, "two"},
      {"start, far on", long_head, "-cb",
       static_cast<long>(long_head.size()) - 10, "tail\n"},
  };
  for (const Case& c : cases) {
    for (const bool option_first : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (option_first ? ", option first" : ""));
      Write("data.txt", c.old);
      // A backup left by the row before could satisfy the check of data.BAK below without this run
      // having made one.
      fs::remove(At("data.BAK"));
      std::vector<std::string> operands = {c.switch_text, "data.txt",
                                           std::to_string(c.length)};
      // Gives "--whole-lines -ce data.txt 10" or "-ce data.txt 10 --whole-lines"; both must come
      // to the same result.
      operands.insert(option_first ? operands.begin() : operands.end(),
                      "--whole-lines");
      const RunResult result = Run(operands);
      EXPECT_EQ(result.status, 0);
      // The progress line names the length kept.
      EXPECT_EQ(AfterBanner(result),
                CutLine("DATA.TXT", c.switch_text[2] == 'b' ? "start" : "end",
                        static_cast<long>(c.kept.size())));
      EXPECT_EQ(result.errors, "");
      EXPECT_BYTES(Read("data.txt"), c.kept);
      // The backup is the whole old file, so it also holds the part of a line that was dropped
      // beyond what LENGTH asked for.
      EXPECT_BYTES(Read("data.BAK"), c.old);
    }
  }
}

// The refusals differ in where they are told. A missing line boundary is a reason on standard
// error; a file not over LENGTH gets the cut's usual message on standard output and nothing on
// standard error. Both end with status 2, while a pad with this option is wrong usage, with status
// 3.
TEST_F(OptionTest, WholeLinesRefuseWhatWouldKeepNoLine) {
  const std::string lf = "one\ntwo\nthree\n";
  // In the row with LENGTH 5 the tail of lf begins at offset 9, inside "three". The next line feed
  // is the last byte, at 13, so no bytes would follow it.
  const struct Case {
    const char* name;
    std::string old;
    std::vector<std::string> operands;
    int status;
    std::string after_banner;
    std::string errors;
  } cases[] = {
      {"end, no line feed within LENGTH",
       lf,
       {"-ce", "data.txt", "3"},
       2,
       "\r\n",
       "lenx: data.txt: no line boundary within 3 bytes"},
      {"end, one line, no line feed",
       std::string(100000, 'y'),
       {"-ce", "data.txt", "99999"},
       2,
       "\r\n",
       "lenx: data.txt: no line boundary within 99999 bytes"},
      // The last byte's line feed would leave nothing of the tail.
      {"start, only the last byte is a line feed",
       lf,
       {"-cb", "data.txt", "5"},
       2,
       "\r\n",
       "lenx: data.txt: no line boundary within 5 bytes"},
      {"start, no line feed at all",
       "abcdef",
       {"-cb", "data.txt", "3"},
       2,
       "\r\n",
       "lenx: data.txt: no line boundary within 3 bytes"},
      // The file is no longer than LENGTH: the cut's own refusal.
      {"a file shorter than LENGTH",
       lf,
       {"-cb", "data.txt", "20"},
       2,
       "\r\n\r\nDATA.TXT is not over 20 bytes.\r\n",
       ""},
      {"a file as long as LENGTH",
       lf,
       {"-ce", "data.txt", "14"},
       2,
       "\r\n\r\nDATA.TXT is not over 14 bytes.\r\n",
       ""},
      {"a pad",
       lf,
       {"-fe", "data.txt", "20", "32"},
       3,
       "\r\n" + kUsage,
       "lenx: --whole-lines: only for -cb and -ce"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("data.txt", c.old);
    std::vector<std::string> operands = c.operands;
    operands.push_back("--whole-lines");
    const RunResult result = Run(operands);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(AfterBanner(result), c.after_banner);
    EXPECT_EQ(result.errors, c.errors.empty() ? "" : c.errors + kErrorLineEnd);
    EXPECT_BYTES(Read("data.txt"), c.old);
    // No backup and no temporary file may remain. As every row is a refusal, there is also no
    // data.BAK to remove between rows.
    EXPECT_EQ(Names(), std::vector<std::string>{"data.txt"});
  }
}

}  // namespace
}  // namespace lenx::testing
