// End-to-end, POSIX only: runs at once. Two runs on one file, round after
// round, against what the two would make one after the other; a run that
// waits for another's lock and gives up, or is stopped while it waits;
// another program writing the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace lenx::testing {
namespace {

namespace fs = std::filesystem;

class LockTest : public CliTest {};

// ------------------------------------------------------------ two runs at once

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
    const std::optional<std::string> rewritten = Model(runs[run], outcome.file);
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
  // Enough for the two runs to meet at each of their steps now and then.
  static constexpr int kRounds = 100;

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
      // As many rounds as it takes, however slow the machine: the runner
      // ends only a run that hangs.
      for (int rounds = 0; rounds < kRounds; ++rounds) {
        fs::remove(At(backup));
        Write(file, original);
        fs::permissions(At(file), fs::perms::all);
        // Only the owner (or root) may rewrite a file.
        if (run_as == RunAs::kUnprivileged) {
          ASSERT_EQ(chown(At(file).c_str(), 65534, 65534), 0);
        }
        const std::string directory = At(subdirectory).string();
        RunOptions options;
        options.run_as = run_as;
        LenxProcess first = StartLenx(directory, race.runs[0], options);
        LenxProcess second = StartLenx(directory, race.runs[1], options);
        const RunResult ends[] = {first.Wait(), second.Wait()};
        Outcome seen;
        seen.statuses = {ends[0].status, ends[1].status};
        seen.file = Read(file);
        if (Exists(backup)) seen.backup = Read(backup);
        if (std::find(possible.begin(), possible.end(), seen) ==
            possible.end()) {
          ADD_FAILURE() << "round " << rounds << ": statuses "
                        << seen.statuses[0] << " and " << seen.statuses[1]
                        << " (signals " << ends[0].signal << " and "
                        << ends[1].signal << ")"
                        << ", file of " << seen.file.size() << " bytes, backup "
                        << (seen.backup
                                ? std::to_string(seen.backup->size()) + " bytes"
                                : "missing");
          break;
        }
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
  fs::permissions(At("drop"),
                  fs::perms::owner_write | fs::perms::owner_exec |
                      fs::perms::group_write | fs::perms::group_exec |
                      fs::perms::others_write | fs::perms::others_exec);
  ExpectNoInterleaving("drop/", RunAs::kUnprivileged, true);
}

// ---------------------------------------------------- locks and other programs

TEST_F(LockTest, ARunWaitsForTheLockThenGivesUp) {
  // What another run holds while it rewrites data.bin: the directory's lock
  // and one on the old contents, which stay under the file's name until
  // the names are switched and are the backup after that, so the older
  // backup may be another run's only copy. A lock on the file itself is
  // also a run that is still checking it.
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
    const auto started = std::chrono::steady_clock::now();
    RunResult result = Run({"-ce", "data.bin", "4"});
    // It waited for the lock before it gave up.
    EXPECT_GE(std::chrono::steady_clock::now() - started,
              std::chrono::seconds(2));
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

class LockFaultTest : public FaultTest {};

// A signal while a run waits for another's lock ends the wait at once,
// saying nothing: lenx waits not one step more. The steps are counted, not
// timed, so that a slow machine changes nothing.
TEST_F(LockFaultTest, ASignalEndsTheWaitForALockAtOnce) {
  const struct {
    const char* held;
    std::string locked;
  } cases[] = {
      {"the directory", ""},
      {"the file", "data.bin"},
      {"the old backup", "data.BAK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held);
    fs::remove(At("steps"));
    Write("data.bin", "0123456789");
    Write("data.BAK", "another run's only copy");
    // Held for the whole run: only the signal can end the wait early.
    const int held = open(At(c.locked).c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const RunResult result =
        RunWith({"LENX_FAULT_AT=pause=before:echo step >>steps\n"
                 "pause#3=signal:2"},
                {"-ce", "data.bin", "4"});
    close(held);
    EXPECT_EQ(result.signal, SIGINT) << "status " << result.status;
    EXPECT_EQ(Read("steps"), "step\nstep\nstep\n")
        << "steps waited after the signal";
    EXPECT_EQ(AfterBanner(result), "\r\n");
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(Read("data.bin"), "0123456789");
    EXPECT_EQ(Read("data.BAK"), "another run's only copy");
    EXPECT_EQ(Names(),
              (std::vector<std::string>{"data.BAK", "data.bin", "steps"}));
  }
}

// --wait sets how long a run waits for another that holds the locks of its
// file (here, the directory's, as a run holds it from its check to its end).
TEST_F(LockTest, WaitSaysHowLongARunWaitsForTheLock) {
  if (!FaultsAvailable()) GTEST_SKIP() << "no fault library on this host";
  const std::string busy =
      "lenx: data.bin: its directory is locked, by another lenx run or "
      "another program\n";
  const std::string waiting =
      "lenx: data.bin: waiting, as its directory is locked, by another lenx "
      "run or another program\n";
  Write("data.bin", "0123456789");
  // Not inherited, so that letting it go lets the lock go.
  const int held = open(At("").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  // Not at all: a single pause while waiting would kill it.
  RunResult result = RunWith({"LENX_FAULT_AT=pause=signal:9"},
                             {"--wait=0", "-ce", "data.bin", "4"});
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors, busy);
  // Without --wait it does wait (and so is killed): the test above can fail.
  result = RunWith({"LENX_FAULT_AT=pause=signal:9"}, {"-ce", "data.bin", "4"});
  EXPECT_EQ(result.signal, 9);

  // Two seconds, having said after the first what it waits for.
  auto started = std::chrono::steady_clock::now();
  result = Run({"-ce", "data.bin", "4", "--wait=2"});
  EXPECT_GE(std::chrono::steady_clock::now() - started,
            std::chrono::seconds(2));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors, waiting + busy);
  EXPECT_EQ(Read("data.bin"), "0123456789");
  EXPECT_EQ(Names(), std::vector<std::string>{"data.bin"});

  // As long as it takes: past the 3 s it waits without --wait, and then it
  // rewrites the file once the lock is let go.
  LenxProcess patient =
      StartLenx(directory_.string(), {"--wait", "-ce", "data.bin", "4"});
  EXPECT_FALSE(patient.EndsWithin(std::chrono::seconds(5)));
  close(held);
  result = patient.Wait();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, waiting);
  EXPECT_EQ(Read("data.bin"), "0123");
  EXPECT_EQ(Read("data.BAK"), "0123456789");
}

// What another program does with the file, or has put beside it, when lenx
// comes to check it.
TEST_F(LockTest, AWriterIsRefusedAndAReaderIsNot) {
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

// ------------------------------------------ runs on other files side by side

// A run holds its directory's lock only while it looks at names and switches
// them: runs on the directory's other files go on while it copies, however
// long that takes, and two runs whose files share a backup name still end
// as if one had run after the other.
class SideBySideTest : public FaultTest {
 protected:
  // Starts a run that stops at its first write of the new file until the
  // test creates "go" (or a minute passes, which only a hang would reach).
  LenxProcess StartHeldRun(const std::vector<std::string>& operands) {
    RunOptions options;
    options.environment = WithFaults(
        {"LENX_FAULT_COPY_FILE_RANGE=EXDEV",
         "LENX_FAULT_AT=pwrite#1=before:: >held; n=0; while [ ! -e go ] && "
         "[ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done"});
    LenxProcess process = StartLenx(directory_.string(), operands, options);
    for (int tries = 0; tries < 1200 && !Exists("held"); ++tries) {
      usleep(50 * 1000);
    }
    EXPECT_TRUE(Exists("held")) << "the run never reached its first write";
    return process;
  }

  // What the held run and the test left beside the files.
  void RemoveMarkers() {
    fs::remove(At("go"));
    fs::remove(At("held"));
  }
};

TEST_F(SideBySideTest, ARunOnAnotherFileFinishesWhileOneCopies) {
  // Long enough that the run lets the directory's lock go while it copies.
  const std::string big = SomeBytes(3 << 20, 41);
  Write("big.dat", big);
  Write("small.dat", "0123456789");
  LenxProcess held = StartHeldRun({"-ce", "big.dat", "2097152"});
  // The held run cannot end before "go" exists, so this one ran beside it.
  const RunResult small = Run({"-ce", "small.dat", "4"});
  EXPECT_EQ(small.status, 0) << small.errors;
  EXPECT_EQ(Read("small.dat"), "0123");
  EXPECT_EQ(Read("small.BAK"), "0123456789");
  // The same file is still the held run's alone.
  const RunResult same = Run({"--wait=0", "-ce", "big.dat", "4"});
  EXPECT_EQ(same.status, 1);
  EXPECT_EQ(same.errors,
            "lenx: big.dat: is locked, by another lenx run or another "
            "program\n");
  Write("go", "");
  const RunResult ended = held.Wait();
  EXPECT_EQ(ended.status, 0) << ended.errors;
  EXPECT_BYTES(Read("big.dat"), big.substr(0, 2 << 20));
  EXPECT_BYTES(Read("big.BAK"), big);
  RemoveMarkers();
  EXPECT_EQ(Names(), (std::vector<std::string>{"big.BAK", "big.dat",
                                               "small.BAK", "small.dat"}));
}

TEST_F(SideBySideTest, FilesThatShareABackupNameEndAsOneAfterTheOther) {
  const std::string text = SomeBytes(3 << 20, 42);
  Write("a.txt", text);
  Write("a.log", "0123456789");
  LenxProcess held = StartHeldRun({"-ce", "a.txt", "2097152"});
  // a.log's run makes a.BAK while a.txt's copies; a.txt's switch then
  // replaces it, as a run of a.txt after a.log's would.
  const RunResult log = Run({"-ce", "a.log", "4"});
  EXPECT_EQ(log.status, 0) << log.errors;
  EXPECT_EQ(Read("a.BAK"), "0123456789");
  Write("go", "");
  const RunResult ended = held.Wait();
  EXPECT_EQ(ended.status, 0) << ended.errors;
  EXPECT_BYTES(Read("a.txt"), text.substr(0, 2 << 20));
  EXPECT_BYTES(Read("a.BAK"), text);
  EXPECT_EQ(Read("a.log"), "0123");
  RemoveMarkers();
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.BAK", "a.log", "a.txt"}));
}

}  // namespace
}  // namespace lenx::testing
