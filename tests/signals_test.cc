// End-to-end, POSIX only: what the system and other processes do to a run
// from outside: standard descriptors that are closed, a console whose
// reader has gone or stalls, a limit on the file's size, and signals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace lenx::testing {
namespace {

class SignalTest : public CliTest {};
class SignalFaultTest : public FaultTest {};

// ------------------------------------------------------------ descriptors

TEST_F(SignalTest, ClosedStandardDescriptorsNeverBecomeTheFile) {
  for (const char* closing :
       {"0<&- 1>&- 2>&-", "0<&- 1>&-", "1>&-", "0<&-", "2>&-"}) {
    SCOPED_TRACE(closing);
    const std::string old_contents = SomeBytes(1000, 5);
    Write("f.log", old_contents);
    const RunResult result =
        RunScript(directory_.string(), std::string("exec ") + closing +
                                           "; \"$LENX_BINARY\" -ce f.log 5");
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0);
    EXPECT_BYTES(Read("f.log"), old_contents.substr(0, 5));
    EXPECT_BYTES(Read("f.BAK"), old_contents);
  }
}

TEST_F(SignalTest, AConsoleWhoseReaderHasGoneNeverStopsARewrite) {
  const std::vector<std::vector<std::string>> cases = {
      {"-cb", "f.log", "500"}, {"-fe", "f.log", "3000", "32"}};
  for (const auto& operands : cases) {
    SCOPED_TRACE(Joined(operands));
    const std::string old_contents = SomeBytes(1000, 6);
    Write("f.log", old_contents);
    int console[2];
    ASSERT_EQ(pipe(console), 0);
    close(console[0]);  // nobody will ever read what lenx writes
    RunOptions options;
    options.output_descriptor = console[1];
    const RunResult result = Run(operands, options);
    close(console[1]);
    EXPECT_EQ(result.status, 0);
    const std::string expected = operands[0] == "-cb"
                                     ? old_contents.substr(500)
                                     : old_contents + std::string(2000, ' ');
    EXPECT_BYTES(Read("f.log"), expected);
    EXPECT_BYTES(Read("f.BAK"), old_contents);
  }
}

TEST_F(SignalTest, AFileSizeLimitIsAFailureThatIsUndone) {
  const std::string old_contents = SomeBytes(1000, 14);
  Write("f.log", old_contents);
  // ulimit counts in blocks of 1024 bytes: the pad cannot be written.
  const RunResult result =
      RunScript(directory_.string(),
                "ulimit -f 8; \"$LENX_BINARY\" -fe f.log 100000 0 "
                ">out 2>errors; echo $? >status");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(Read("status"), "255\n");
  EXPECT_EQ(Read("errors"), "lenx: f.log: File too large\n");
  EXPECT_BYTES(Read("f.log"), old_contents);
  EXPECT_FALSE(Exists("f.BAK"));
}

// ------------------------------------------------------------ signals

TEST_F(SignalFaultTest, ASignalDuringTheRewriteUndoesIt) {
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

// A signal that was ignored when lenx started (nohup, a background job of a
// shell without job control) stays ignored: the rewrite goes on to its end.
// The others still stop it.
TEST_F(SignalFaultTest, ASignalIgnoredAtTheStartStaysIgnored) {
  struct Case {
    std::vector<int> ignored;
    int raised;
    bool rewrites;  // or is undone by the signal
  } const cases[] = {
      {{SIGINT}, SIGINT, true},   {{SIGHUP}, SIGHUP, true},  // nohup
      {{SIGTERM}, SIGTERM, true}, {{SIGINT, SIGHUP}, SIGTERM, false},
      {{SIGHUP}, SIGINT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raised);
    const std::string old_contents = SomeBytes(1000, 11);
    Write("data.bin", old_contents);
    Write("data.BAK", "an older backup");
    RunOptions options;
    options.ignored_signals = c.ignored;
    // Just after the new contents were made durable, before any name moves.
    options.environment = WithFaults(
        {"LENX_FAULT_AT=fsync#1=signal:" + std::to_string(c.raised)});
    const RunResult result = Run({"-ce", "data.bin", "10"}, options);
    if (c.rewrites) {
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.signal, 0);
      EXPECT_EQ(AfterBanner(result), CutLine("DATA.BIN", "end", 10));
      EXPECT_EQ(result.errors, "");
      EXPECT_BYTES(Read("data.bin"), old_contents.substr(0, 10));
      EXPECT_BYTES(Read("data.BAK"), old_contents);
    } else {
      EXPECT_EQ(result.signal, c.raised);
      EXPECT_EQ(AfterBanner(result), CutLine("DATA.BIN", "end", 10) + kUndone);
      EXPECT_BYTES(Read("data.bin"), old_contents);
      EXPECT_EQ(Read("data.BAK"), "an older backup");
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"data.BAK", "data.bin"}));
  }
}

// Once the names are switched nothing is taken back: the shell still sees
// the interruption, and standard error says that the rewrite was done.
TEST_F(SignalFaultTest, ASignalAfterTheSwitchSaysTheRewriteIsDone) {
  const std::string old_contents = SomeBytes(1000, 10);
  Write("data.bin", old_contents);
  Write("data.BAK", "an older backup");
  // The directory's sync, the last step.
  const RunResult result =
      RunWith({"LENX_FAULT_AT=fsync#2=signal:2"}, {"-ce", "data.bin", "10"});
  EXPECT_EQ(result.signal, SIGINT);
  EXPECT_EQ(AfterBanner(result), CutLine("DATA.BIN", "end", 10));
  EXPECT_EQ(result.errors,
            "lenx: data.bin: interrupted once the new contents were in "
            "place; the old ones are in data.BAK\n");
  EXPECT_BYTES(Read("data.bin"), old_contents.substr(0, 10));
  EXPECT_BYTES(Read("data.BAK"), old_contents);
  EXPECT_EQ(Names(), (std::vector<std::string>{"data.BAK", "data.bin"}));
}

TEST_F(SignalTest, ASignalDuringALargePadUndoesIt) {
  const std::string old_contents = SomeBytes(1000, 9);
  Write("data.bin", old_contents);
  RunOptions options;
  // Sent once the pad has begun; 2 GB of fill take far longer than the
  // signal. (Not a fill of zeros, which is a hole made at once.)
  options.signal_after = "bytes.\r\n";
  options.signal_number = SIGTERM;
  const RunResult result = Run({"-fe", "data.bin", "2000000000", "7"}, options);
  EXPECT_EQ(result.signal, SIGTERM);
  EXPECT_EQ(AfterBanner(result),
            PadLine("DATA.BIN", "end", 2000000000) + kUndone);
  EXPECT_EQ(result.errors, "lenx: data.bin: interrupted\n");
  EXPECT_BYTES(Read("data.bin"), old_contents);
  EXPECT_FALSE(Exists("data.BAK"));
}

// A reader that stops reading leaves lenx waiting on its console output,
// with the new file made but not yet written, or a refusal not yet said;
// an interruption must still reach it there and end it.
TEST_F(SignalTest, ASignalReachesARunWaitingForAStalledReader) {
  Write("probe.bin", "0123456789");
  const RunResult probe = Run({"-ce", "probe.bin", "5"});
  const std::size_t banner_size = probe.output.find("\r\nCutting");
  ASSERT_NE(banner_size, std::string::npos) << probe.output;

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
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    const int room = fcntl(output[1], F_SETPIPE_SZ, 4096);
    ASSERT_GT(room, static_cast<int>(banner_size));
    const std::string filler(static_cast<std::size_t>(room) - banner_size, 'x');
    ASSERT_EQ(write(output[1], filler.data(), filler.size()),
              static_cast<ssize_t>(filler.size()));
    RunOptions options;
    options.output_descriptor = output[1];
    LenxProcess run = StartLenx(directory_.string(), c.operands, options);
    close(output[1]);
    usleep(200'000);  // long enough to be waiting on the pipe
    if (c.rewrites) {
      // Waiting with its new file made but not written: the file's name
      // still holds the old contents, whole.
      EXPECT_BYTES(Read("data.bin"), old_contents);
      EXPECT_FALSE(Exists("data.BAK"));
    }
    run.Signal(SIGTERM);
    // However busy the machine, only a run that went on waiting after
    // SIGTERM reaches the runner's limit.
    const RunResult result = run.Wait();
    close(output[0]);
    EXPECT_FALSE(result.timed_out) << "lenx went on waiting after SIGTERM";
    EXPECT_EQ(result.signal, SIGTERM) << result.status;
    EXPECT_BYTES(Read("data.bin"), old_contents);
    EXPECT_FALSE(Exists("data.BAK"));
  }
}

}  // namespace
}  // namespace lenx::testing
