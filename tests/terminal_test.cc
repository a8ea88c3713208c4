// End-to-end, POSIX only: the progress line on a terminal. lenx runs with
// its standard error on a pseudo-terminal, as in a terminal window, and its
// standard output in a pipe; the fault library slows the disk down so that
// a rewrite lasts long enough for the line to show.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace lenx::testing {
namespace {

namespace fs = std::filesystem;

// What a run shows on a terminal.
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
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return run;
  }
  const int other_end = open(ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios settings{};
  if (other_end < 0 || tcgetattr(other_end, &settings) != 0) {
    ADD_FAILURE() << "cannot open the pseudo-terminal";
    close(terminal);
    return run;
  }
  cfmakeraw(&settings);
  EXPECT_EQ(tcsetattr(other_end, TCSANOW, &settings), 0);

  RunOptions options;
  options.environment = std::move(environment);
  options.error_descriptor = other_end;
  const auto start = std::chrono::steady_clock::now();
  LenxProcess process = StartLenx(directory.string(), operands, options);
  close(other_end);  // lenx's alone now: its end is the terminal's end
  pollfd stream = {terminal, POLLIN, 0};
  bool open = true;
  const auto deadline = start + std::chrono::seconds(60);  // a hang
  while (open && std::chrono::steady_clock::now() < deadline) {
    if (poll(&stream, 1, 100) <= 0) continue;
    char chunk[4096];
    const ssize_t got = read(terminal, chunk, sizeof chunk);
    if (got <= 0) {  // a terminal whose other end has closed gives EIO
      open = false;
      break;
    }
    if (run.terminal.empty()) {
      run.first_byte_after =
          std::chrono::duration_cast<std::chrono::milliseconds>(
              std::chrono::steady_clock::now() - start);
    }
    run.terminal.append(chunk, static_cast<std::size_t>(got));
  }
  close(terminal);
  if (open) process.Kill();
  run.result = process.Wait();
  run.result.timed_out = run.result.timed_out || open;
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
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
    return WithFaults(
        {"LENX_FAULT_SLOW_MS=60", "LENX_FAULT_COPY_FILE_RANGE_MOST=1048576"});
  }
  TerminalRun Watched(const std::vector<std::string>& operands,
                      std::vector<std::string> environment) {
    TerminalRun run = RunOnTerminal(directory_, operands, environment);
    EXPECT_FALSE(run.result.timed_out) << "lenx did not finish";
    return run;
  }
};

// ----------------------------------------------------------- the progress line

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
    EXPECT_TRUE(EndsWiped(run.terminal))
        << ::testing::PrintToString(run.terminal);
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
  const RunResult piped = Run({"-ce", "data.bin", "32M"}, options);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(AfterBanner(piped), CutLine("DATA.BIN", "end", 32 << 20));
  EXPECT_EQ(piped.errors, "");
  EXPECT_BYTES(Read("data.bin"), old_contents.substr(0, 32 << 20));

  // A terminal, but a rewrite that is over within a second. Only a run that
  // ended within the second, by the test's clock, which started first, can
  // tell: a machine so busy that the run took longer may rightly show the
  // line, and the run is tried again.
  bool told = false;
  for (int attempt = 0; attempt < 10 && !told; ++attempt) {
    fs::remove(At("data.BAK"));
    Write("data.bin", old_contents);
    const TerminalRun quick = Watched({"-ce", "data.bin", "32M"}, {});
    EXPECT_EQ(quick.result.status, 0);
    if (quick.took.count() >= 1000) continue;
    told = true;
    EXPECT_EQ(quick.terminal, "");
  }
  if (!told) GTEST_SKIP() << "no run ended within a second on this machine";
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
  EXPECT_TRUE(
      EndsWiped(run.terminal.substr(0, run.terminal.size() - reason.size())))
      << ::testing::PrintToString(run.terminal);
  EXPECT_BYTES(Read("data.bin"), old_contents);
  EXPECT_FALSE(Exists("data.BAK"));
}

}  // namespace
}  // namespace lenx::testing
