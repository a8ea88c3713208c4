// End-to-end: what the next run makes of the names a stopped run left beside
// the file, and of files under those names that are no run's leftovers; and
// the programs that write the file while lenx switches the names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace lenx::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 65534;  // whom RunAs::kUnprivileged runs as
constexpr uid_t kOtherUser = 1000;

class RecoveryTest : public CliTest {};

// Files of another user's under the working names, made to look like a
// stopped run's (the old contents under both working names, as an exchange
// leaves them), must not replace the older backup: neither a run refused for
// its length or its numbers nor any other run moves or removes them.
TEST_F(RecoveryTest, AnotherUsersLeftoversAreRefusedAndUntouched) {
  if (!RunningAsRoot()) {
    GTEST_SKIP() << "needs root, to plant files of one user beside another's";
  }
  const std::string in_the_way =
      "x.log.lenx-old is in the way: a run that was stopped may have left the "
      "old contents there; rename it to x.BAK to keep them as the backup, or "
      "remove it";
  struct Case {
    const char* what;
    fs::perms directory_mode;
    uid_t file_owner;  // and the file's group, and the runner
    uid_t planter;
    RunAs run_as;
  } const cases[] = {
      {"sticky directory, root's file", fs::perms::all | fs::perms::sticky_bit,
       0, kUser, RunAs::kSelf},
      {"group directory, a user's file",
       fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
           fs::perms::others_exec | fs::perms::set_gid,
       kUser, kOtherUser, RunAs::kUnprivileged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(At("shared"));
    fs::create_directory(At("shared"));
    Write("shared/x.log", "0123456789");
    Write("shared/x.BAK", "older");
    for (const char* name : {"shared/x.log", "shared/x.BAK"}) {
      ASSERT_EQ(chown(At(name).c_str(), c.file_owner, c.file_owner), 0);
    }
    Write("shared/planted", "not yours");
    ASSERT_EQ(chown(At("shared/planted").c_str(), c.planter, c.file_owner), 0);
    fs::rename(At("shared/planted"), At("shared/x.log.lenx-old"));
    fs::create_hard_link(At("shared/x.log.lenx-old"),
                         At("shared/x.log.lenx-new"));
    ASSERT_EQ(chown(At("shared").c_str(), 0, c.file_owner), 0);
    fs::permissions(At("shared"), c.directory_mode);
    const std::vector<std::string> names = {"x.BAK", "x.log", "x.log.lenx-new",
                                            "x.log.lenx-old"};
    RunOptions options;
    options.run_as = c.run_as;

    struct Run {
      std::vector<std::string> operands;
      int status;
      std::string errors;
    } const runs[] = {
        {{"-ce", "x.log", "99999"}, 1, "lenx: x.log: " + in_the_way + "\n"},
        {{"-ce", "x.log", "4"}, 1, "lenx: x.log: " + in_the_way + "\n"},
        {{"-ce", "x.log", "abc"}, 3, "lenx: abc: not a length in bytes\n"},
    };
    for (const Run& run : runs) {
      SCOPED_TRACE(Joined(run.operands));
      const RunResult result = RunIn(At("shared"), run.operands, options);
      EXPECT_EQ(result.status, run.status);
      EXPECT_EQ(result.errors, run.errors);
      if (run.status == 1) {
        EXPECT_EQ(AfterBanner(result), "\r\n");
      }
      EXPECT_EQ(Read("shared/x.log"), "0123456789");
      EXPECT_EQ(Read("shared/x.BAK"), "older");
      EXPECT_EQ(Read("shared/x.log.lenx-old"), "not yours");
      struct stat backup {};
      ASSERT_EQ(stat(At("shared/x.BAK").c_str(), &backup), 0);
      EXPECT_EQ(backup.st_uid, c.file_owner);
      EXPECT_EQ(Names("shared"), names);
    }
  }
}

// With the file's name free, only one user's two files that the run can
// tell for its own are put back under it; and a run refused for its numbers
// never puts anything back.
TEST_F(RecoveryTest, AMissingFilesNameIsNotTakenByAnotherUsersFiles) {
  if (!RunningAsRoot()) {
    GTEST_SKIP() << "needs root, to plant another user's files";
  }
  fs::create_directory(At("shared"));
  for (const char* name : {"x.log.lenx-old", "x.log.lenx-new"}) {
    Write(std::string("shared/") + name, name);
    ASSERT_EQ(chown(At(std::string("shared/") + name).c_str(), kOtherUser,
                    kOtherUser),
              0);
  }
  fs::permissions(At("shared"), fs::perms::all | fs::perms::sticky_bit);
  const std::vector<std::string> names = {"x.log.lenx-new", "x.log.lenx-old"};

  RunResult result = RunIn(At("shared"), {"-ce", "x.log", "abc"});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(Names("shared"), names);

  RunOptions as_user;
  as_user.run_as = RunAs::kUnprivileged;
  result = RunIn(At("shared"), {"-ce", "x.log", "4"}, as_user);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(AfterBanner(result), "\r\n");
  EXPECT_EQ(result.errors,
            "lenx: x.log: x.log.lenx-old is in the way: a run that was stopped "
            "may have left the old contents there; rename it to x.log to have "
            "them back, or remove it\n");
  EXPECT_EQ(Read("shared/x.log.lenx-old"), "x.log.lenx-old");
  EXPECT_EQ(Names("shared"), names);
}

class RecoveryFaultTest : public FaultTest {};

// Where names cannot be exchanged, the new contents are renamed in by a
// second name of theirs, so that at every step a kill leaves a state the next
// run can tell for its own and finish.
TEST_F(RecoveryFaultTest, AKillInASwitchByRenameIsFinishedByTheNextRun) {
  const std::string old_contents = SomeBytes(3000, 31);
  const std::string new_contents = old_contents.substr(0, 10);
  struct Case {
    const char* step;
    const char* file;  // what the file's name holds after the kill
  } const cases[] = {
      {"linkat#2", "old"},    // the old contents have their working name
      {"linkat#3", "old"},    // the new ones a second name
      {"renameat#1", "new"},  // renamed in; the old ones only in their name
      {"renameat#2", "new"},  // the backup in place, a second name left
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    for (const std::string& name : Names()) fs::remove(At(name));
    Write("data.bin", old_contents);
    Write("data.BAK", "an older backup");
    const RunResult killed =
        RunWith({"LENX_FAULT_AT=renameat2#1=fail:EINVAL\n" +
                 std::string(c.step) + "=signal:9"},
                {"-ce", "data.bin", "10"});
    EXPECT_EQ(killed.signal, SIGKILL);
    EXPECT_BYTES(Read("data.bin"),
                 std::string(c.file) == "old" ? old_contents : new_contents);

    const RunResult retry = Run({"-ce", "data.bin", "10"});
    EXPECT_EQ(retry.status, std::string(c.file) == "old" ? 0 : 2);
    EXPECT_BYTES(Read("data.bin"), new_contents);
    EXPECT_BYTES(Read("data.BAK"), old_contents);
    EXPECT_EQ(Names(), (std::vector<std::string>{"data.BAK", "data.bin"}));
  }
}

// Unfinished new contents of the owner's are the rewrite's to remove; one
// that another user put under their name after the recovery looked is not.
TEST_F(RecoveryFaultTest, ANewContentsNameSwappedAfterTheRecoveryIsRefused) {
  if (!RunningAsRoot()) {
    GTEST_SKIP() << "needs root, to put another user's file there";
  }
  Write("data.bin", "0123456789");
  Write("data.bin.lenx-new", "left by a stopped run");
  const RunResult result = RunWith(
      {"LENX_FAULT_AT=faccessat#1=before:rm data.bin.lenx-new && "
       "echo theirs >data.bin.lenx-new && chown 65534 data.bin.lenx-new"},
      {"-ce", "data.bin", "4"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(AfterBanner(result),
            "\r\n" + RenameFailedLine("DATA.BIN", "DATA.BAK"));
  EXPECT_EQ(result.errors, "lenx: data.bin: data.bin.lenx-new is in the way\n");
  EXPECT_EQ(Read("data.bin"), "0123456789");
  EXPECT_EQ(Read("data.bin.lenx-new"), "theirs\n");
  EXPECT_EQ(Names(),
            (std::vector<std::string>{"data.bin", "data.bin.lenx-new"}));
}

// A program that opened the file for writing during the copy and still holds
// it, as a daemon holds its log, would go on writing into the backup: the
// run is refused at the switch, and nothing changes.
TEST_F(RecoveryFaultTest, AWriterThatOpensDuringTheCopyIsRefused) {
  Write("data.bin", "0123456789");
  Write("data.BAK", "older");
  // Opens the file for writing as the new file is made, and keeps it open
  // in a process of its own once the shell is gone; its number is noted so
  // that the test can end it.
  const RunResult result =
      RunWith({"LENX_FAULT_AT=create#1=after:exec 3>>data.bin; "
               "sleep 60 </dev/null >/dev/null 2>&1 & echo $! >writer.pid"},
              {"-ce", "data.bin", "4"});
  const std::string writer = Read("writer.pid");
  (void)std::system(("kill " + writer + " 2>/dev/null").c_str());
  fs::remove(At("writer.pid"));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(AfterBanner(result), CutLine("DATA.BIN", "end", 4) + kUndone);
  EXPECT_EQ(result.errors,
            "lenx: data.bin: is open for writing in another program\n");
  EXPECT_EQ(Read("data.bin"), "0123456789");
  EXPECT_EQ(Read("data.BAK"), "older");
  EXPECT_EQ(Names(), (std::vector<std::string>{"data.BAK", "data.bin"}));
}

// A program that asks to open the file for writing while the names change
// waits for the switch; lenx then takes the switch back, so that the
// program opens, and writes into, the file as it was.
TEST_F(RecoveryFaultTest, AWriterArrivingAtTheSwitchFindsTheFileAsItWas) {
  Write("data.bin", "0123456789");
  Write("data.BAK", "older");
  // Just before the exchange, a writer starts and is held off; the shell
  // goes on once the system shows it waiting (or gives up after a while,
  // which only a hang would reach).
  const RunResult result = RunWith(
      {"LENX_FAULT_AT=renameat2#1=before:"
       "(echo late >>data.bin) </dev/null >/dev/null 2>&1 & "
       "n=0; while ! grep -q BREAKING /proc/locks && [ $n -lt 600 ]; do "
       "sleep 0.05; n=$((n+1)); done"},
      {"-ce", "data.bin", "4"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(AfterBanner(result), CutLine("DATA.BIN", "end", 4) +
                                     RenameFailedLine("DATA.BIN", "DATA.BAK"));
  EXPECT_EQ(result.errors,
            "lenx: data.bin: is open for writing in another program\n");
  // The writer's line lands in the file, after lenx has let it in.
  std::string file;
  for (int tries = 0; tries < 600; ++tries) {
    file = Read("data.bin");
    if (file != "0123456789") break;
    usleep(50 * 1000);
  }
  EXPECT_EQ(file, "0123456789late\n");
  EXPECT_EQ(Read("data.BAK"), "older");
  EXPECT_EQ(Names(), (std::vector<std::string>{"data.BAK", "data.bin"}));
}

}  // namespace
}  // namespace lenx::testing
