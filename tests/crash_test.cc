// End-to-end, against what the system and other programs do to a rewrite
// at any instant: a kill, another program that opens the file by name, a
// directory swapped under the path, a crash of the file system. The runs are
// real and their timing random; what they may leave is not.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli_fixture.h"

namespace lenx::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// How long a thread of the test may take to show progress before it counts
// as hung: long enough for the busiest machine.
constexpr auto kHangLimit = std::chrono::seconds(60);

// The whole of a file, read as fast as the system can, or nullopt when it
// cannot be opened: these files are tens of megabytes, read again and again.
std::optional<std::string> ReadWhole(const fs::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  struct stat status {};
  if (fstat(fd, &status) == 0) bytes.reserve(status.st_size);
  char chunk[1 << 16];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  close(fd);
  return bytes;
}

// Writes bytes as the whole of path and makes them durable.
bool WriteDurably(const fs::path& path, const std::string& bytes) {
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
  const bool ok = done == bytes.size() && fsync(fd) == 0;
  return close(fd) == 0 && ok;
}

// Runs a command line through the shell, its output thrown away; true on
// status 0.
bool Command(const std::string& line) {
  return std::system((line + " >/dev/null 2>&1").c_str()) == 0;
}

int RandomBetween(std::mt19937& generator, int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(generator);
}

const char kFile[] = "f.dat";
const char kBackup[] = "f.BAK";
const char kOldWorkingName[] = "f.dat.lenx-old";
const char kNewWorkingName[] = "f.dat.lenx-new";
const char kOlderBackup[] = "an older backup";

// One large rewrite of f.dat: what it starts from and what it makes.
struct LargeRewrite {
  const char* what;
  std::vector<std::string> operands;
  std::string old_contents;
  std::string new_contents;
};

// Takes long enough (tens of milliseconds here) for a kill or a crash to
// land in the middle, copied at an offset no file system can share blocks
// at.
LargeRewrite LargeCut() {
  std::string old_contents = SomeBytes(32'000'000, 31);
  std::string new_contents = old_contents.substr(16'000'001);
  return {"a cut of 32 MB",
          {"-cb", kFile, "15999999"},
          std::move(old_contents),
          std::move(new_contents)};
}

LargeRewrite LargePad() {
  std::string old_contents = SomeBytes(500'000, 32);
  std::string new_contents = old_contents + std::string(31'500'000, '\x07');
  return {"a pad to 32 MB",
          {"-fe", kFile, "32000000", "7"},
          std::move(old_contents),
          std::move(new_contents)};
}

// What a name holds, for the tallies and the failure messages.
std::string Describe(const std::optional<std::string>& held,
                     const LargeRewrite& rewrite) {
  if (!held) return "nothing";
  if (*held == rewrite.old_contents) return "the old contents";
  if (*held == rewrite.new_contents) return "the new contents";
  if (*held == kOlderBackup) return "the older backup";
  return std::to_string(held->size()) + " other bytes";
}

class CrashTest : public CliTest {
 protected:
  std::optional<std::string> Held(const std::string& name) const {
    return ReadWhole(At(name));
  }
};

// ------------------------------------------------------------ kills

// Kills a large rewrite at a random instant and runs the same command again,
// round after round: whatever the instant, the file's name holds a whole
// file, the old contents are somewhere whole, and the retry ends with the
// new contents under the file's name and the old ones as its backup.
void KillAndRetry(const fs::path& directory, const LargeRewrite& rewrite) {
  SCOPED_TRACE(rewrite.what);
  const auto at = [&](const char* name) { return directory / name; };
  const auto held = [&](const char* name) { return ReadWhole(at(name)); };
  const auto start_round = [&]() {
    // The old contents come back from the backup that the last retry made,
    // which is quicker than writing them again.
    std::error_code ignored;
    if (!fs::exists(at(kBackup), ignored) ||
        fs::file_size(at(kBackup)) != rewrite.old_contents.size()) {
      ASSERT_TRUE(WriteBytes(at(kFile), rewrite.old_contents));
    } else {
      fs::rename(at(kBackup), at(kFile));
    }
    ASSERT_TRUE(WriteBytes(at(kBackup), kOlderBackup));
  };

  // Runs undisturbed say how long a run lasts; the quickest, so that few
  // kills come after the end.
  int run_micros = 0;
  for (int run = 0; run < 3; ++run) {
    start_round();
    if (::testing::Test::HasFatalFailure()) return;
    const auto began = Clock::now();
    ASSERT_EQ(RunLenx(directory.string(), rewrite.operands).status, 0);
    const int micros = static_cast<int>(
        std::chrono::duration_cast<microseconds>(Clock::now() - began).count());
    if (run == 0 || micros < run_micros) run_micros = micros;
    ASSERT_TRUE(held(kFile) == rewrite.new_contents)
        << "the file's name holds " << Describe(held(kFile), rewrite);
  }

  std::mt19937 generator(std::random_device{}());
  std::map<std::string, int> tally;
  const auto give_up = Clock::now() + milliseconds(1500);
  int rounds = 0;
  for (; rounds < 8 || Clock::now() < give_up; ++rounds) {
    SCOPED_TRACE("round " + std::to_string(rounds));
    start_round();
    if (::testing::Test::HasFatalFailure()) return;
    LenxProcess child = StartLenx(directory.string(), rewrite.operands);
    // From before lenx has looked at anything to just after it has
    // finished.
    std::this_thread::sleep_for(
        microseconds(RandomBetween(generator, 0, run_micros * 11 / 10)));
    child.Kill();
    const RunResult killed = child.Wait();
    EXPECT_TRUE(killed.signal == SIGKILL || killed.status == 0)
        << killed.status << ", signal " << killed.signal;
    const int status = killed.status;

    const std::vector<std::string> names = NamesIn(directory);
    for (const std::string& name : names) {
      EXPECT_TRUE(name == kFile || name == kBackup || name == kOldWorkingName ||
                  name == kNewWorkingName)
          << "a stray name: " << name;
    }
    const std::optional<std::string> file = held(kFile);
    const std::optional<std::string> backup = held(kBackup);
    const std::optional<std::string> old_working = held(kOldWorkingName);
    EXPECT_TRUE(file == rewrite.old_contents || file == rewrite.new_contents)
        << "the file's name holds " << Describe(file, rewrite);
    EXPECT_TRUE(backup == kOlderBackup || backup == rewrite.old_contents)
        << "the backup's name holds " << Describe(backup, rewrite);
    EXPECT_TRUE(file == rewrite.old_contents ||
                old_working == rewrite.old_contents ||
                backup == rewrite.old_contents)
        << "the old contents are lost";
    ++tally[status == 0 ? "had finished"
            : file == rewrite.old_contents
                ? (names.size() == 2 ? "killed before the switch"
                                     : "killed before the switch, leaving "
                                       "working names")
            : old_working ? "killed inside the switch"
                          : "killed after the switch"];
    if (::testing::Test::HasFailure()) return;

    const RunResult retry = RunLenx(directory.string(), rewrite.operands);
    EXPECT_FALSE(retry.timed_out) << "lenx did not finish";
    // A run that got past the switch left nothing to do but its ending.
    EXPECT_EQ(retry.status, file == rewrite.old_contents ? 0 : 2)
        << retry.errors;
    EXPECT_BYTES(held(kFile).value_or("<missing>"), rewrite.new_contents);
    EXPECT_BYTES(held(kBackup).value_or("<missing>"), rewrite.old_contents);
    EXPECT_EQ(NamesIn(directory), (std::vector<std::string>{kBackup, kFile}));
    if (::testing::Test::HasFailure()) return;
  }
  std::string summary;
  for (const auto& [what, count] : tally) {
    summary += "; " + std::to_string(count) + " " + what;
  }
  std::printf("%s: %d rounds, a run lasting %d us%s\n", rewrite.what, rounds,
              run_micros, summary.c_str());
}

TEST_F(CrashTest, AKilledCutLosesNothingAndTheRetryFinishesIt) {
  KillAndRetry(directory_, LargeCut());
}

TEST_F(CrashTest, AKilledPadLosesNothingAndTheRetryFinishesIt) {
  KillAndRetry(directory_, LargePad());
}

// ------------------------------------------------------------ readers

// Opens a file by name again and again in a thread of its own, reads it
// whole each time and counts what it found.
class NameReader {
 public:
  NameReader(fs::path path, const LargeRewrite& rewrite)
      : path_(std::move(path)), rewrite_(rewrite) {
    thread_ = std::thread([this] { Loop(); });
  }
  ~NameReader() { Stop(); }
  NameReader(const NameReader&) = delete;
  NameReader& operator=(const NameReader&) = delete;

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // Waits until a read that began after this call has ended, so that what
  // the name holds now has been seen; false only when the reader hangs.
  bool WaitForFreshRead() const {
    const int begun = begun_;
    const auto give_up = Clock::now() + kHangLimit;
    while (ended_ <= begun) {
      if (Clock::now() > give_up) return false;
      std::this_thread::sleep_for(microseconds(200));
    }
    return true;
  }

  // Valid once stopped.
  int old_reads() const { return old_reads_; }
  int new_reads() const { return new_reads_; }
  int other_reads() const { return other_reads_; }
  const std::string& first_other() const { return first_other_; }

 private:
  void Loop() {
    while (!stop_) {
      ++begun_;
      const std::optional<std::string> seen = ReadWhole(path_);
      if (seen == rewrite_.old_contents) {
        ++old_reads_;
      } else if (seen == rewrite_.new_contents) {
        ++new_reads_;
      } else if (other_reads_++ == 0) {
        first_other_ = Describe(seen, rewrite_);
      }
      ++ended_;
    }
  }

  const fs::path path_;
  const LargeRewrite& rewrite_;
  std::atomic<bool> stop_{false};
  std::atomic<int> begun_{0};
  std::atomic<int> ended_{0};
  int old_reads_ = 0;
  int new_reads_ = 0;
  int other_reads_ = 0;
  std::string first_other_;
  std::thread thread_;
};

TEST_F(CrashTest, AReaderOfTheNameSeesTheOldBytesOrTheNewWhole) {
  const LargeRewrite pad = LargePad();
  ASSERT_TRUE(WriteBytes(At(kFile), pad.old_contents));
  NameReader reader(At(kFile), pad);
  const auto give_up = Clock::now() + milliseconds(1500);
  int rounds = 0;
  for (; rounds < 5 || Clock::now() < give_up; ++rounds) {
    SCOPED_TRACE("round " + std::to_string(rounds));
    ASSERT_TRUE(reader.WaitForFreshRead());
    const RunResult result = RunIn(directory_, pad.operands);
    ASSERT_EQ(result.status, 0) << result.errors;
    ASSERT_TRUE(reader.WaitForFreshRead());
    // The old contents come back under the name in one step, for the next
    // round.
    fs::rename(At(kBackup), At(kFile));
  }
  reader.Stop();
  EXPECT_EQ(reader.other_reads(), 0)
      << "the first read of something else found " << reader.first_other();
  // Each round saw both.
  EXPECT_GE(reader.old_reads(), rounds);
  EXPECT_GE(reader.new_reads(), rounds);
  std::printf(
      "%d pads; %d reads of the old contents, %d of the new, %d of "
      "anything else\n",
      rounds, reader.old_reads(), reader.new_reads(), reader.other_reads());
}

// ------------------------------------------------------------ loggers

constexpr std::size_t kLogLineSize = 9;

std::string LogLine(int number) {
  char line[16];  // room for any int; the numbers stay below 10^7
  std::snprintf(line, sizeof line, "L%07d\n", number);
  return line;
}

// The number of the log line at the start of bytes, or -1 for none.
int LogLineNumber(const char* bytes) {
  if (bytes[0] != 'L' || bytes[kLogLineSize - 1] != '\n') return -1;
  int number = 0;
  for (std::size_t i = 1; i + 1 < kLogLineSize; ++i) {
    if (bytes[i] < '0' || bytes[i] > '9') return -1;
    number = number * 10 + (bytes[i] - '0');
  }
  return number;
}

// A logger as many are: for each line it opens the file by name to append,
// writes the line and closes the file, in a thread of its own.
class Logger {
 public:
  explicit Logger(fs::path path) : path_(std::move(path)) {
    thread_ = std::thread([this] { Loop(); });
  }
  ~Logger() { Stop(); }
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  int written() const { return written_; }

  // Waits until count lines are written; false only when the logger hangs.
  bool WaitForLines(int count) const {
    const auto give_up = Clock::now() + kHangLimit;
    while (written_ < count) {
      if (Clock::now() > give_up || !failure_.empty()) return false;
      std::this_thread::sleep_for(microseconds(100));
    }
    return true;
  }

  // Valid once stopped.
  const std::string& failure() const { return failure_; }

 private:
  void Loop() {
    for (int number = 0; !stop_; ++number) {
      const int fd =
          open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) {
        failure_ = "line " + std::to_string(number) +
                   ": open: " + std::strerror(errno);
        return;
      }
      const std::string line = LogLine(number);
      const bool whole = write(fd, line.data(), line.size()) ==
                         static_cast<ssize_t>(line.size());
      close(fd);
      if (!whole) {
        failure_ = "line " + std::to_string(number) + " was not written";
        return;
      }
      written_ = number + 1;
      std::this_thread::sleep_for(microseconds(50));
    }
  }

  const fs::path path_;
  std::atomic<bool> stop_{false};
  std::atomic<int> written_{0};
  std::string failure_;
  std::thread thread_;
};

// A rewrite during which lines are appended to the file; the file lenx
// measures is the original and the lines written by then.
struct LoggedRewrite {
  const char* what;
  std::vector<std::string> operands;
  std::string original;
  bool pad;            // a pad at the end, or else a cut at the start
  std::size_t target;  // the length lenx makes
  char fill;           // for a pad; no log line holds it
};

// Where lenx measured the file, as the new file shows it: its first target
// bytes are the rewrite of the measured file. 0 when they are not the
// rewrite of any length the file had.
std::size_t MeasuredLength(const LoggedRewrite& rewrite,
                           const std::string& backup, const std::string& head) {
  const std::size_t start = rewrite.original.size();
  const auto fits = [&](std::size_t measured) {
    if (measured < start || measured > backup.size() ||
        (measured - start) % kLogLineSize != 0) {
      return false;
    }
    if (rewrite.pad) {
      return measured <= head.size() &&
             std::memcmp(head.data(), backup.data(), measured) == 0 &&
             head.find_first_not_of(rewrite.fill, measured) ==
                 std::string::npos;
    }
    return measured >= head.size() &&
           std::memcmp(head.data(), backup.data() + measured - head.size(),
                       head.size()) == 0;
  };
  std::size_t measured = start;
  if (rewrite.pad) {
    measured = head.find_last_not_of(rewrite.fill) + 1;
  } else if (head.size() >= kLogLineSize) {
    // The last line the measured file held ends the new contents.
    const int last = LogLineNumber(head.data() + head.size() - kLogLineSize);
    if (last >= 0) measured = start + kLogLineSize * (last + 1);
  }
  if (fits(measured)) return measured;
  return fits(start) ? start : 0;
}

// Every line the logger wrote is in the backup past the measured length or
// in the new file past its new contents, in order, once each.
void ExpectEveryLineKept(const LoggedRewrite& rewrite, int written,
                         const std::string& backup, const std::string& file,
                         std::map<std::string, int>* tally) {
  const std::string& original = rewrite.original;
  ASSERT_GE(backup.size(), original.size());
  ASSERT_EQ(std::memcmp(backup.data(), original.data(), original.size()), 0)
      << "the backup does not start with the old contents";
  // The old file had every line up to the switch, the new one the rest.
  const std::size_t in_backup =
      (backup.size() - original.size()) / kLogLineSize;
  std::string lines_in_backup;
  for (std::size_t line = 0; line < in_backup; ++line) {
    lines_in_backup += LogLine(static_cast<int>(line));
  }
  EXPECT_BYTES(backup.substr(original.size()), lines_in_backup);
  ASSERT_LE(in_backup, static_cast<std::size_t>(written));
  std::string lines_in_file;
  for (int line = static_cast<int>(in_backup); line < written; ++line) {
    lines_in_file += LogLine(line);
  }
  ASSERT_GE(file.size(), rewrite.target) << "the new file is short";
  EXPECT_BYTES(file.substr(rewrite.target), lines_in_file)
      << "the lines after the new contents";
  const std::size_t measured =
      MeasuredLength(rewrite, backup, file.substr(0, rewrite.target));
  EXPECT_NE(measured, 0u)
      << "the new contents are not the rewrite of the file at any length it "
         "had";
  if (measured == 0) return;
  (*tally)["lines"] += written;
  (*tally)["lines appended after lenx measured"] += static_cast<int>(
      (original.size() + in_backup * kLogLineSize - measured) / kLogLineSize);
  (*tally)["lines in the new file"] += written - static_cast<int>(in_backup);
}

TEST_F(CrashTest, ALoggerThatOpensTheNameForEachLineLosesNoLine) {
  std::string padded = SomeBytes(500'000, 33);
  padded.back() = 'E';  // not the fill: the new file shows where it ended
  const LoggedRewrite rewrites[] = {
      {"a cut of 32 MB",
       {"-cb", kFile, "15999999"},
       SomeBytes(32'000'000, 34),
       false,
       15'999'999,
       0},
      {"a pad to 32 MB",
       {"-fe", kFile, "32000000", "32"},
       padded,
       true,
       32'000'000,
       ' '},
  };
  const std::string writer_refused = std::string("lenx: ") + kFile +
                                     ": is open for writing in another "
                                     "program\n";
  for (const LoggedRewrite& rewrite : rewrites) {
    SCOPED_TRACE(rewrite.what);
    std::map<std::string, int> tally;
    const auto give_up = Clock::now() + milliseconds(1000);
    int rounds = 0;
    for (; rounds < 3 || Clock::now() < give_up; ++rounds) {
      SCOPED_TRACE("round " + std::to_string(rounds));
      fs::remove(At(kBackup));
      ASSERT_TRUE(WriteBytes(At(kFile), rewrite.original));
      Logger logger(At(kFile));
      ASSERT_TRUE(logger.WaitForLines(3));
      // lenx refuses a file that the logger holds open for writing at the
      // instant it checks; the logger holds it for a moment in every line.
      RunResult result;
      for (int refusals = 0;; ++refusals) {
        result = RunIn(directory_, rewrite.operands);
        if (result.status != 1 || result.errors != writer_refused ||
            refusals == 100) {
          break;
        }
        EXPECT_FALSE(fs::exists(At(kBackup))) << "a refusal changed nothing";
        ++tally["refusals of a writer"];
      }
      ASSERT_EQ(result.status, 0) << result.errors;
      // Lines written from now on can only reach the new file.
      ASSERT_TRUE(logger.WaitForLines(logger.written() + 3));
      logger.Stop();
      ASSERT_EQ(logger.failure(), "");
      ExpectEveryLineKept(rewrite, logger.written(),
                          ReadWhole(At(kBackup)).value_or(""),
                          ReadWhole(At(kFile)).value_or(""), &tally);
      if (HasFailure()) break;
    }
    std::string summary;
    for (const auto& [what, count] : tally) {
      summary += "; " + std::to_string(count) + " " + what;
    }
    std::printf("%s: %d rounds%s\n", rewrite.what, rounds, summary.c_str());
  }
}

// ------------------------------------------------------------ swapped paths

// What a directory holds, to tell whether anything in it was touched: each
// name's file and bytes, and the directory's own time of change, which any
// name made, renamed or removed there moves on, even for a moment.
struct DirectoryState {
  std::map<std::string, std::pair<ino_t, std::string>> files;
  std::int64_t changed = 0;  // ns
  bool operator==(const DirectoryState& other) const {
    return files == other.files && changed == other.changed;
  }
  bool operator!=(const DirectoryState& other) const {
    return !(*this == other);
  }
};

// What differs between two states of a directory, name by name.
std::string Changes(const DirectoryState& before, const DirectoryState& now) {
  std::string changes;
  for (const auto& [name, file] : before.files) {
    const auto found = now.files.find(name);
    if (found == now.files.end()) {
      changes += " " + name + " is gone;";
    } else if (found->second.first != file.first) {
      changes += " " + name + " is another file;";
    } else if (found->second.second != file.second) {
      changes += " " + name + " holds other bytes;";
    }
  }
  for (const auto& [name, file] : now.files) {
    if (before.files.count(name) == 0) changes += " " + name + " is new;";
  }
  if (changes.empty() && before.changed != now.changed) {
    changes = " a name was made or removed there for a while;";
  }
  return changes;
}

DirectoryState StateOf(const fs::path& directory) {
  DirectoryState state;
  struct stat status {};
  if (lstat(directory.c_str(), &status) == 0) {
    state.changed = std::int64_t{status.st_mtim.tv_sec} * 1'000'000'000 +
                    status.st_mtim.tv_nsec;
  }
  for (const std::string& name : NamesIn(directory)) {
    struct stat file {};
    lstat((directory / name).c_str(), &file);
    state.files[name] = {file.st_ino,
                         ReadWhole(directory / name).value_or("<unreadable>")};
  }
  return state;
}

// Another user owns a directory on the path and swaps it, again and again,
// with a link of theirs to a directory of root's. Root's runs on the path
// work in the directory they reached or refuse; they never touch root's
// directory.
TEST_F(CrashTest, RootIsNeverSteeredIntoADirectorySwappedInByAnotherUser) {
  if (!RunningAsRoot()) {
    GTEST_SKIP() << "needs root: root's runs against another user's swapper";
  }
  constexpr uid_t kOther = 65534;
  const fs::path attacker = At("att");
  const fs::path target = At("target");
  fs::create_directories(attacker / "d");
  fs::create_directory(target);
  ASSERT_EQ(chown(attacker.c_str(), kOther, kOther), 0);
  ASSERT_EQ(chown((attacker / "d").c_str(), kOther, kOther), 0);
  const std::string attackers_file = SomeBytes(100, 41);
  ASSERT_TRUE(WriteBytes(attacker / "d/keep.txt", attackers_file));
  ASSERT_EQ(chown((attacker / "d/keep.txt").c_str(), kOther, kOther), 0);
  // What lenx would rewrite, replace or make if it were steered there.
  ASSERT_TRUE(WriteBytes(target / "keep.txt", SomeBytes(100, 42)));
  ASSERT_TRUE(WriteBytes(target / "keep.BAK", "root's own backup"));
  ASSERT_TRUE(WriteBytes(target / "victim.txt", "root's file"));
  fs::create_symlink(target, attacker / "l");
  ASSERT_EQ(lchown((attacker / "l").c_str(), kOther, kOther), 0);
  const DirectoryState untouched = StateOf(target);

  // The attacker's file comes back through a handle on its directory,
  // never through the path that is being swapped.
  const int directory =
      open((attacker / "d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  const std::string swapped = attacker.string();
  const pid_t swapper = fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (setgroups(0, nullptr) != 0 || setresgid(kOther, kOther, kOther) != 0 ||
        setresuid(kOther, kOther, kOther) != 0) {
      _exit(2);
    }
    const int parent = open(swapped.c_str(), O_RDONLY | O_DIRECTORY);
    if (parent < 0) _exit(3);
    for (;;) {
      if (renameat2(parent, "d", parent, "l", RENAME_EXCHANGE) != 0) _exit(4);
    }
  }

  const std::vector<std::vector<std::string>> commands = {
      {"-ce", "att/d/keep.txt", "16"},
      {"-cb", "att/d/keep.txt", "16"},
      {"-fe", "att/d/keep.txt", "200", "32"},
  };
  std::map<int, int> statuses;
  const auto give_up = Clock::now() + milliseconds(2000);
  int runs = 0;
  while (runs < 100 || Clock::now() < give_up) {
    ++runs;
    const int file =
        openat(directory, "keep.txt",
               O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, attackers_file.data(), attackers_file.size()),
              static_cast<ssize_t>(attackers_file.size()));
    close(file);
    const RunResult result =
        RunIn(directory_, commands[runs % commands.size()]);
    ++statuses[result.signal != 0 ? 1000 + result.signal : result.status];
    const DirectoryState now = StateOf(target);
    if (now != untouched) {
      ADD_FAILURE() << "run " << runs << " (status " << result.status << ", "
                    << result.errors
                    << ") touched root's directory:" << Changes(untouched, now);
      break;
    }
    int swapper_status = 0;
    if (waitpid(swapper, &swapper_status, WNOHANG) == swapper) {
      ADD_FAILURE() << "the swapper stopped, with status "
                    << WEXITSTATUS(swapper_status);
      break;
    }
  }
  kill(swapper, SIGKILL);
  waitpid(swapper, nullptr, 0);
  close(directory);
  for (const auto& [status, count] : statuses) {
    EXPECT_TRUE(status == 0 || status == 1) << count << " runs gave " << status;
  }
  std::string summary;
  for (const auto& [status, count] : statuses) {
    summary +=
        ", " + std::to_string(count) + " status " + std::to_string(status);
  }
  std::printf("%d runs%s\n", runs, summary.c_str());
}

// ------------------------------------------------------------ crashes

// ioctl XFS_IOC_GOINGDOWN and its flag XFS_FSOP_GOING_FLAGS_NOLOGFLUSH, from
// xfs_fs.h, which not every system installs: the file system stops at
// once, and what its log held in memory never reaches the disk, as in a
// power cut.
constexpr unsigned long kXfsGoingDown = _IOR('X', 125, std::uint32_t);
constexpr std::uint32_t kWithoutLogFlush = 2;

// A small XFS on a loop device of its own, mounted in the test's directory,
// and crashed at will.
class XfsCrashTest : public CrashTest {
 protected:
  void SetUp() override {
    CrashTest::SetUp();
    if (HasFatalFailure()) return;
    if (!RunningAsRoot()) GTEST_SKIP() << "mounting a file system needs root";
    if (!Command("command -v mkfs.xfs")) {
      GTEST_SKIP() << "no mkfs.xfs (xfsprogs) to make the file system";
    }
    const fs::path image = At("xfs.img");
    ASSERT_TRUE(WriteBytes(image, ""));
    fs::resize_file(image, 320u << 20);  // about the least XFS allows
    if (!Command("mkfs.xfs -q -f '" + image.string() + "'")) {
      GTEST_SKIP() << "mkfs.xfs cannot make the file system";
    }
    FILE* losetup = popen(
        ("losetup -f --show '" + image.string() + "' 2>/dev/null").c_str(),
        "r");
    if (losetup != nullptr) {
      char device[256] = "";
      if (std::fgets(device, sizeof device, losetup) != nullptr) {
        loop_device_ = device;
        while (!loop_device_.empty() && loop_device_.back() == '\n') {
          loop_device_.pop_back();
        }
      }
      pclose(losetup);
    }
    if (loop_device_.empty()) GTEST_SKIP() << "no loop device to be had";
    mount_point_ = At("mnt");
    fs::create_directory(mount_point_);
    if (!Mount()) GTEST_SKIP() << "cannot mount XFS from " << loop_device_;
  }

  void TearDown() override {
    if (mounted_ && !Command("umount '" + mount_point_.string() + "'")) {
      ADD_FAILURE() << "cannot unmount " << mount_point_;
      Command("umount -l '" + mount_point_.string() + "'");
    }
    if (!loop_device_.empty() && !Command("losetup -d " + loop_device_)) {
      ADD_FAILURE() << "cannot detach " << loop_device_;
    }
    CrashTest::TearDown();
  }

  bool Mount() {
    mounted_ = Command("mount -t xfs " + loop_device_ + " '" +
                       mount_point_.string() + "'");
    return mounted_;
  }

  // Stops the file system at once, its log unwritten.
  void Crash() {
    const int root = open(mount_point_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(root, 0);
    std::uint32_t flags = kWithoutLogFlush;
    const int done = ioctl(root, kXfsGoingDown, &flags);
    close(root);
    ASSERT_EQ(done, 0) << "the file system did not shut down";
  }

  // Mounting again replays the log, as the first mount after a crash does.
  void Remount() {
    mounted_ = !Command("umount '" + mount_point_.string() + "'");
    ASSERT_FALSE(mounted_) << "cannot unmount after the crash";
    ASSERT_TRUE(Mount()) << "cannot mount after the crash";
  }

  // The file and an older backup, on the disk before lenx starts.
  void Prepare(const LargeRewrite& rewrite) {
    for (const std::string& name : NamesIn(mount_point_)) {
      fs::remove(mount_point_ / name);
    }
    ASSERT_TRUE(WriteDurably(mount_point_ / kFile, rewrite.old_contents));
    ASSERT_TRUE(WriteDurably(mount_point_ / kBackup, kOlderBackup));
    const int root = open(mount_point_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(root, 0);
    ASSERT_EQ(syncfs(root), 0);
    close(root);
  }

  // The same, but the file as a logger leaves it: written, never synced, its
  // bytes still in memory when lenx starts.
  void PrepareUnsynced(const LargeRewrite& rewrite) {
    Prepare(rewrite);
    fs::remove(mount_point_ / kFile);
    ASSERT_TRUE(WriteBytes(mount_point_ / kFile, rewrite.old_contents));
  }

  std::optional<std::string> OnDisk(const char* name) const {
    return ReadWhole(mount_point_ / name);
  }

  fs::path mount_point_;
  std::string loop_device_;
  bool mounted_ = false;
};

TEST_F(XfsCrashTest, StatusZeroSurvivesACrashAndACrashMidRunLosesNothing) {
  const LargeRewrite rewrites[] = {LargeCut(), LargePad()};
  const LargeRewrite& pad = rewrites[1];
  const auto started = Clock::now();
  // A crash right after status 0: the rewrite is whole on the disk.
  int run_micros = 0;
  for (const LargeRewrite& rewrite : rewrites) {
    SCOPED_TRACE(std::string("a crash after status 0 of ") + rewrite.what);
    Prepare(rewrite);
    const auto began = Clock::now();
    const RunResult result = RunIn(mount_point_, rewrite.operands);
    run_micros = static_cast<int>(
        std::chrono::duration_cast<microseconds>(Clock::now() - began).count());
    ASSERT_EQ(result.status, 0) << result.errors;
    Crash();
    Remount();
    EXPECT_BYTES(OnDisk(kFile).value_or("<missing>"), rewrite.new_contents);
    EXPECT_BYTES(OnDisk(kBackup).value_or("<missing>"), rewrite.old_contents);
    EXPECT_EQ(NamesIn(mount_point_),
              (std::vector<std::string>{kBackup, kFile}));
  }

  // The same where the old file was never synced by the program that wrote
  // it: the backup holds the only copy of what a cut drops, and must be as
  // whole after the crash as the new file.
  for (const LargeRewrite& rewrite : rewrites) {
    SCOPED_TRACE(std::string("a crash after status 0 of ") + rewrite.what +
                 " of an unsynced file");
    PrepareUnsynced(rewrite);
    const RunResult result = RunIn(mount_point_, rewrite.operands);
    ASSERT_EQ(result.status, 0) << result.errors;
    Crash();
    Remount();
    EXPECT_BYTES(OnDisk(kFile).value_or("<missing>"), rewrite.new_contents);
    EXPECT_BYTES(OnDisk(kBackup).value_or("<missing>"), rewrite.old_contents);
  }

  // A crash at a random instant of a pad, now and then just after another
  // program's fsync has made the file system commit its log: the old
  // contents are whole under one name, and nothing partial has the file's
  // name or the backup's.
  std::mt19937 generator(std::random_device{}());
  std::map<std::string, int> tally;
  const fs::path other = mount_point_ / "other.log";
  for (int cycle = 0; cycle < 10; ++cycle) {
    SCOPED_TRACE("crash " + std::to_string(cycle));
    Prepare(pad);
    LenxProcess child = StartLenx(mount_point_.string(), pad.operands);
    std::this_thread::sleep_for(
        microseconds(RandomBetween(generator, 0, run_micros)));
    if (cycle % 2 == 1) {
      ASSERT_TRUE(WriteDurably(other, "a line\n"));
    }
    Crash();
    const RunResult ended = child.Wait();
    // For the tally: the status, or 1000 and the signal that ended lenx.
    const int status = ended.signal != 0 ? 1000 + ended.signal : ended.status;
    Remount();

    for (const std::string& name : NamesIn(mount_point_)) {
      EXPECT_TRUE(name == kFile || name == kBackup || name == kOldWorkingName ||
                  name == kNewWorkingName || name == other.filename())
          << "a stray name: " << name;
    }
    const std::optional<std::string> file = OnDisk(kFile);
    const std::optional<std::string> backup = OnDisk(kBackup);
    const std::optional<std::string> old_working = OnDisk(kOldWorkingName);
    EXPECT_TRUE(file == pad.old_contents || file == pad.new_contents)
        << "the file's name holds " << Describe(file, pad);
    EXPECT_TRUE(backup == kOlderBackup || backup == pad.old_contents)
        << "the backup's name holds " << Describe(backup, pad);
    EXPECT_TRUE(file == pad.old_contents || old_working == pad.old_contents ||
                backup == pad.old_contents)
        << "the old contents are lost";
    if (status == 0) {
      EXPECT_TRUE(file == pad.new_contents && backup == pad.old_contents)
          << "status 0 was undone: the file's name holds "
          << Describe(file, pad) << ", the backup's " << Describe(backup, pad);
    }
    ++tally[status == 0 ? "after status 0"
            : file == pad.old_contents
                ? "before the switch, status " + std::to_string(status)
                : "after the switch, status " + std::to_string(status)];
    if (HasFailure()) break;

    // The natural retry finds a whole file and finishes the job.
    const RunResult retry = RunIn(mount_point_, pad.operands);
    EXPECT_TRUE(retry.status == 0 || retry.status == 2) << retry.errors;
    EXPECT_BYTES(OnDisk(kFile).value_or("<missing>"), pad.new_contents);
    EXPECT_BYTES(OnDisk(kBackup).value_or("<missing>"), pad.old_contents);
    EXPECT_FALSE(fs::exists(mount_point_ / kOldWorkingName));
    EXPECT_FALSE(fs::exists(mount_point_ / kNewWorkingName));
    if (HasFailure()) break;
  }
  std::string summary;
  for (const auto& [what, count] : tally) {
    summary += "; " + std::to_string(count) + " " + what;
  }
  std::printf(
      "crashes in %" PRId64 " ms, a pad lasting %d us%s\n",
      static_cast<std::int64_t>(
          std::chrono::duration_cast<milliseconds>(Clock::now() - started)
              .count()),
      run_micros, summary.c_str());
}

}  // namespace
}  // namespace lenx::testing
