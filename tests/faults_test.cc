// End-to-end, POSIX only: faults brought about inside lenx by the fault
// library (tests/fault_injection.cc): each step of the rewrite failing, a
// file that changes or is swapped under lenx, the fallbacks where the file
// system lacks a feature, and runs killed at any step with the next run's
// recovery.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace lenx::testing {
namespace {

namespace fs = std::filesystem;

// ------------------------------------------------------------ failing steps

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
      // The new file's close, which a network file system may fail for a
      // write that failed on the server; and the same where the new file
      // has its working name from the start.
      {"close=fail:EIO", 255, kUndone, "Input/output error"},
      {"create#1=fail:EOPNOTSUPP\nclose=fail:EIO", 255, kUndone,
       "Input/output error"},
      // A full disk is another matter (OnlyAFullDiskMakesTheOlderBackup...).
      {"pwrite=fail:EIO", 255, kUndone, "Input/output error"},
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

// A write of the new contents that finds the disk or the quota full, with
// an older backup whose room would be enough for the rest: the older backup
// goes, as the one thing that can make room, and the write is tried once
// more. Any other failure, or an older backup that frees nothing, keeps it.
TEST_F(FaultTest, OnlyAFullDiskMakesTheOlderBackupGiveWay) {
  const std::string old_contents = SomeBytes(20000, 25);
  const std::string removed =
      "lenx: data.bin: removed the older backup data.BAK to make room for the "
      "new contents\n";
  const std::string no_space = "lenx: data.bin: No space left on device\n";
  const std::vector<std::string> both = {"data.BAK", "data.bin"};
  const std::string cut_end = CutLine("DATA.BIN", "end", 10000);
  struct Case {
    const char* what;
    std::string fault;
    std::vector<std::string> operands;
    bool older_backup;
    bool second_name;  // the older backup has another name, keep.bin
    int status;
    std::string output;  // after the banner
    std::string errors;
    std::string file;                // afterwards
    std::vector<std::string> names;  // afterwards, keep.bin aside
  } const cases[] = {
      {"a full disk",
       "pwrite#1=fail:ENOSPC",
       {"-ce", "data.bin", "10000"},
       true,
       false,
       0,
       cut_end,
       removed,
       old_contents.substr(0, 10000),
       both},
      {"a full quota",
       "pwrite#1=fail:EDQUOT",
       {"-cb", "data.bin", "10000"},
       true,
       false,
       0,
       CutLine("DATA.BIN", "start", 10000),
       removed,
       old_contents.substr(10000),
       both},
      {"a full disk in the fill",
       "pwrite#1=fail:ENOSPC",
       {"-fb", "data.bin", "30000", "255"},
       true,
       false,
       0,
       PadLine("DATA.BIN", "start", 30000),
       removed,
       std::string(10000, '\xff') + old_contents,
       both},
      {"a full disk when the length is set",
       "ftruncate#1=fail:ENOSPC",
       {"-fe", "data.bin", "30000", "0"},
       true,
       false,
       0,
       PadLine("DATA.BIN", "end", 30000),
       removed,
       old_contents + std::string(10000, '\0'),
       both},
      // Given way once: the second failure is the end.
      {"a disk that stays full",
       "pwrite=fail:ENOSPC",
       {"-ce", "data.bin", "10000"},
       true,
       false,
       255,
       cut_end + kUndone,
       removed + no_space,
       old_contents,
       {"data.bin"}},
      {"no older backup",
       "pwrite#1=fail:ENOSPC",
       {"-ce", "data.bin", "10000"},
       false,
       false,
       255,
       cut_end + kUndone,
       no_space,
       old_contents,
       {"data.bin"}},
      {"an older backup with another name",
       "pwrite#1=fail:ENOSPC",
       {"-ce", "data.bin", "10000"},
       true,
       true,
       255,
       cut_end + kUndone,
       no_space,
       old_contents,
       both},
      {"another failure",
       "pwrite#1=fail:EIO",
       {"-ce", "data.bin", "10000"},
       true,
       false,
       255,
       cut_end + kUndone,
       "lenx: data.bin: Input/output error\n",
       old_contents,
       both},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : Names()) fs::remove(At(name));
    Write("data.bin", old_contents);
    if (c.older_backup) Write("data.BAK", "an older backup");
    if (c.second_name) fs::create_hard_link(At("data.BAK"), At("keep.bin"));
    // Through the blocks, so that writes are what fail.
    const RunResult result = RunWith(
        {"LENX_FAULT_AT=" + c.fault, "LENX_FAULT_COPY_FILE_RANGE=EXDEV"},
        c.operands);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(AfterBanner(result), c.output);
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_BYTES(Read("data.bin"), c.file);
    if (c.status == 0) {
      EXPECT_BYTES(Read("data.BAK"), old_contents);
    } else if (c.names == both) {
      EXPECT_EQ(Read("data.BAK"), "an older backup");
    }
    if (c.second_name) {
      EXPECT_EQ(Read("keep.bin"), "an older backup");
      fs::remove(At("keep.bin"));
    }
    EXPECT_EQ(Names(), c.names);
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

// The new file is given only the permission bits it does not show already.
// A refusal undoes the run where the file system keeps bits; where it keeps
// none (here FAT's, as lenx is shown them), the new file shows the mount's
// bits whatever it was made with, and a refusal is no failure.
TEST_F(FaultTest, PermissionBitsAreGivenWhereMissingAndRefusedOnlyWhereKept) {
  const std::string kept_none =
      "lenx: data.bin: the file system keeps no permission bits, and would "
      "not give the new contents those of the old: ";
  struct Case {
    fs::perms mode;
    bool fat_modes;
    const char* fault;
    int status;
    std::string errors;
    fs::perms new_mode;  // of the file under the name afterwards
  } const cases[] = {
      {fs::perms(0600), false, "fchmod=fail:EIO", 0, "", fs::perms(0600)},
      {fs::perms(0640), false, "fchmod=fail:EPERM", 255,
       "lenx: data.bin: Operation not permitted\n", fs::perms(0640)},
      {fs::perms(0640), false, "fchmod=fail:ENOSYS", 255,
       "lenx: data.bin: Function not implemented\n", fs::perms(0640)},
      // Both files show 0777.
      {fs::perms(0644), true, "fchmod=fail:EPERM", 0, "", fs::perms(0600)},
      // The old file shows 0555, the new one 0777. Root only.
      {fs::perms(0444), true, "", 0, "", fs::perms(0555)},
      {fs::perms(0444), true, "fchmod=fail:EPERM", 0,
       kept_none + "Operation not permitted\n", fs::perms(0600)},
      {fs::perms(0444), true, "fchmod=fail:ENOSYS", 0,
       kept_none + "Function not implemented\n", fs::perms(0600)},
  };
  for (const Case& c : cases) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(c.mode));
    SCOPED_TRACE(std::string(c.fat_modes ? "FAT's bits, " : "") + c.fault +
                 ", mode " + mode);
    // Only root rewrites a file without write permission.
    if ((c.mode & fs::perms::owner_write) == fs::perms::none &&
        !RunningAsRoot()) {
      continue;
    }
    for (const std::string& name : Names()) fs::remove(At(name));
    Write("data.bin", "0123456789");
    fs::permissions(At("data.bin"), c.mode);
    std::vector<std::string> faults;
    if (c.fat_modes) faults.push_back("LENX_FAULT_FAT_MODES=1");
    if (*c.fault != '\0') faults.push_back(std::string("LENX_FAULT_AT=") + c.fault);
    const RunResult result = RunWith(faults, {"-ce", "data.bin", "4"});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.errors, c.errors);
    if (c.status == 0) {
      EXPECT_EQ(AfterBanner(result), CutLine("DATA.BIN", "end", 4));
      EXPECT_EQ(Read("data.bin"), "0123");
      EXPECT_EQ(Read("data.BAK"), "0123456789");
      EXPECT_EQ(Names(), (std::vector<std::string>{"data.BAK", "data.bin"}));
    } else {
      EXPECT_EQ(AfterBanner(result), CutLine("DATA.BIN", "end", 4) + kUndone);
      EXPECT_EQ(Read("data.bin"), "0123456789");
      EXPECT_EQ(Names(), (std::vector<std::string>{"data.bin"}));
    }
    EXPECT_EQ(fs::status(At("data.bin")).permissions(), c.new_mode);
  }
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

// The old contents become the backup, the only copy of what a cut drops:
// they are made durable before the switch, and a failure there is one of the
// new contents, which changes nothing.
TEST_F(FaultTest, OldContentsThatCannotBeMadeDurableAreNotSwitchedOut) {
  Write("data.bin", "0123456789");
  Write("data.BAK", "older");
  // The new file's sync first, then the old file's.
  const RunResult result =
      RunWith({"LENX_FAULT_AT=fsync#2=fail:EIO"}, {"-ce", "data.bin", "4"});
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(AfterBanner(result), CutLine("DATA.BIN", "end", 4) + kUndone);
  EXPECT_EQ(result.errors, "lenx: data.bin: Input/output error\n");
  EXPECT_EQ(Read("data.bin"), "0123456789");
  EXPECT_EQ(Read("data.BAK"), "older");
  EXPECT_EQ(Names(), (std::vector<std::string>{"data.BAK", "data.bin"}));
}

// The new file holds the file's bytes long before it is given the file's
// permissions: until then it is its maker's alone, on either route.
TEST_F(FaultTest, TheNewFileIsPrivateFromItsCreationToItsPermissions) {
  // What a shell run by lenx sees of the new file: the mode of lenx's
  // descriptor of a file without a name, or of one under the working name.
  const std::string look =
      "before:for f in /proc/$PPID/fd/*; do case $(readlink \"$f\") in "
      "*.lenx-new|*' (deleted)') stat -L -c %a \"$f\";; esac; done "
      ">>modes";
  const std::string after_creation = "after:" + look.substr(7);
  struct Route {
    const char* name;
    std::string faults;
  } const routes[] = {
      {"a file without a name", "create#1=" + after_creation},
      {"a file under its working name",
       "create#1=fail:EOPNOTSUPP\ncreate#2=" + after_creation},
  };
  // With no mask, the mode the file is created with is the mode it has.
  const mode_t mask = umask(0);
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    fs::remove(At("modes"));
    fs::remove(At("data.BAK"));
    const std::string old_contents = SomeBytes(3 << 20, 25);
    Write("data.bin", old_contents);
    fs::permissions(At("data.bin"), fs::perms(0644));
    // Seen as it is made and again half-way through the copy, which goes
    // through lenx's own blocks of 1 MiB.
    const RunResult result =
        RunWith({"LENX_FAULT_AT=" + route.faults + "\npwrite#2=" + look,
                 "LENX_FAULT_COPY_FILE_RANGE=EXDEV"},
                {"-ce", "data.bin", "2621440"});
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(Read("modes"), "600\n600\n");
    EXPECT_BYTES(Read("data.bin"), old_contents.substr(0, 2621440));
    EXPECT_EQ(fs::status(At("data.bin")).permissions(), fs::perms(0644));
  }
  umask(mask);
}

TEST_F(FaultTest, NamesThatCannotBeMadeDurableAreNeverStatusZero) {
  Write("data.bin", "0123456789");
  const RunResult result =
      RunWith({"LENX_FAULT_AT=fsync#3=fail:EIO"}, {"-ce", "data.bin", "4"});
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(AfterBanner(result), CutLine("DATA.BIN", "end", 4));
  EXPECT_EQ(result.errors,
            "lenx: data.bin: the new contents are in place, but the system "
            "could not make the change durable: Input/output error\n");
  // In place, whole, with the old contents in the backup.
  EXPECT_EQ(Read("data.bin"), "0123");
  EXPECT_EQ(Read("data.BAK"), "0123456789");
}

// A directory that lenx may write and search but not read, as a drop box
// is, cannot be opened to be synced: the whole file system is, and a
// failure there is as much a failure as the directory's own.
TEST_F(FaultTest, NamesInADirectoryLenxCannotReadAreMadeDurableAllTheSame) {
  fs::create_directory(At("drop"));
  Write("drop/data.bin", "0123456789");
  if (RunningAsRoot()) {
    // The unprivileged user's own file, in a directory it may not read.
    ASSERT_EQ(chown(At("drop/data.bin").c_str(), 65534, 65534), 0);
  }
  fs::permissions(At("drop"),
                  fs::perms::owner_write | fs::perms::owner_exec |
                      fs::perms::group_write | fs::perms::group_exec |
                      fs::perms::others_write | fs::perms::others_exec);
  RunOptions options;
  options.run_as = RunAs::kUnprivileged;
  options.environment = WithFaultsForAnyone({"LENX_FAULT_AT=syncfs=fail:EIO"});
  const RunResult result = Run({"-ce", "drop/data.bin", "4"}, options);
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(AfterBanner(result), CutLine("DROP/DATA.BIN", "end", 4));
  EXPECT_EQ(result.errors,
            "lenx: drop/data.bin: the new contents are in place, but the "
            "system could not make the change durable: Input/output error\n");
  EXPECT_EQ(Read("drop/data.bin"), "0123");
  EXPECT_EQ(Read("drop/data.BAK"), "0123456789");
}

// ---------------------------------------------- a file that changes under lenx

// A file with holes is copied by its data; one cut short by another program
// after lenx measured it must not pass for one whose end is a hole.
TEST_F(FaultTest, AFileWithHolesThatShrinksIsNoFileOfZeros) {
  const std::string data = SomeBytes(1 << 20, 20);
  Write("data.bin", data);
  // 1 MiB of data, then a hole to 8 MiB: less on the disk than its length.
  fs::resize_file(At("data.bin"), 8 << 20);
  struct stat status {};
  ASSERT_EQ(stat(At("data.bin").c_str(), &status), 0);
  if (status.st_blocks * 512 >= status.st_size) {
    GTEST_SKIP() << "this file system keeps no holes";
  }
  const RunResult result =
      RunWith({"LENX_FAULT_AT=create#1=before:truncate -s 2097152 data.bin"},
              {"-ce", "data.bin", "6291456"});
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(AfterBanner(result), CutLine("DATA.BIN", "end", 6291456) + kUndone);
  EXPECT_EQ(result.errors,
            "lenx: data.bin: ended before the length measured at the check\n");
  // The file is what the other program left of it; no backup was made.
  EXPECT_BYTES(Read("data.bin"), data + std::string(1 << 20, '\0'));
  EXPECT_EQ(Names(), (std::vector<std::string>{"data.bin"}));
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
      // One row a case, as a table reads.
      // clang-format off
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
  // clang-format on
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
// the rewrite: lenx must take nothing that is not the file it checked, and
// leave the other program's file where it put it.
TEST_F(FaultTest, AFileSwappedInBeforeTheSwitchIsNeverTaken) {
  Write("victim.txt", "not to be touched");
  const std::string moved = "mv data.bin data.bin.moved && ";
  // The first look at what the user may do with the file comes once it is
  // open, measured and locked, just before the rewrite begins.
  const std::string before_rewrite = "faccessat#1=before:" + moved;
  // As on FAT: no file without a name, no second names, so no step of the
  // switch could tell the files apart; only a look before it.
  const std::string without_links =
      "\ncreate#1=fail:EOPNOTSUPP\nlinkat#1=fail:EPERM";
  struct Case {
    std::string fault;
    std::string left;  // what the file's name holds afterwards
    bool copied;       // the swap came once the rewrite had begun
  } const cases[] = {
      // Before the rewrite begins, with second names and without.
      {before_rewrite + "echo planted > data.bin", "planted\n", false},
      {before_rewrite + "echo planted > data.bin" + without_links, "planted\n",
       false},
      // During the copy, where no step of the switch could tell.
      {"pwrite#1=before:" + moved + "echo planted > data.bin" + without_links,
       "planted\n", true},
      // Before the old contents get their second name: a FIFO, and a file
      // where no exchange of names follows to tell (the new contents
      // simply replace the name).
      {"linkat#2=before:" + moved + "mkfifo data.bin", "<a FIFO>", true},
      {"linkat#2=before:" + moved +
           "echo planted > data.bin\nrenameat2#1=fail:EINVAL",
       "planted\n", true},
      // Before the exchange: a logger that opens its log by name made it
      // anew, and a link planted to another file.
      {"renameat2#1=before:" + moved + "echo planted > data.bin", "planted\n",
       true},
      {"renameat2#1=before:" + moved + "ln -s victim.txt data.bin", "<a link>",
       true},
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
              (c.copied ? CutLine("DATA.BIN", "end", 10) : "\r\n") +
                  RenameFailedLine("DATA.BIN", "DATA.BAK"));
    EXPECT_EQ(result.errors, "lenx: data.bin: changed after lenx checked it\n");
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
    EXPECT_EQ(Names(),
              (std::vector<std::string>{"data.BAK", "data.bin",
                                        "data.bin.moved", "victim.txt"}));
  }
}

// A program that writes the file anew and renames it over the name (as an
// editor saves, or a log is rotated) just before the exchange: the old
// contents' working name is then their only name, and stays so.
TEST_F(FaultTest, OldContentsWhoseNameWasReplacedStayUnderTheirWorkingName) {
  const std::string old_contents = SomeBytes(1000, 26);
  Write("data.bin", old_contents);
  Write("data.BAK", "an older backup");
  const RunResult result =
      RunWith({"LENX_FAULT_AT=renameat2#1=before:echo planted >planted.tmp && "
               "mv planted.tmp data.bin"},
              {"-ce", "data.bin", "10"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(AfterBanner(result),
            CutLine("DATA.BIN", "end", 10) +
                "\r\nUnable to write DATA.BIN; its old contents are in "
                "DATA.BIN.LENX-OLD\r\n");
  EXPECT_EQ(result.errors,
            "lenx: data.bin: changed after lenx checked it; the old contents "
            "stay in data.bin.lenx-old\n");
  EXPECT_EQ(Read("data.bin"), "planted\n");
  EXPECT_BYTES(Read("data.bin.lenx-old"), old_contents);
  EXPECT_EQ(Read("data.BAK"), "an older backup");
  EXPECT_EQ(Names(), (std::vector<std::string>{"data.BAK", "data.bin",
                                               "data.bin.lenx-old"}));
}

// Another program puts a file of its own under the backup's name each time
// lenx opens that name: the file lenx would lock is never the one it
// looked at, and the older backup is refused as one that changed.
TEST_F(FaultTest, AnOlderBackupSwappedBeforeItIsLockedIsRefused) {
  Write("data.bin", "0123456789");
  Write("data.BAK", "an older backup");
  const RunResult result =
      RunWith({"LENX_FAULT_AT=openat@data.BAK=before:echo planted "
               ">planted.tmp && mv planted.tmp data.BAK"},
              {"-ce", "data.bin", "4"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(AfterBanner(result),
            "\r\n" + RenameFailedLine("DATA.BIN", "DATA.BAK"));
  EXPECT_EQ(result.errors, "lenx: data.BAK: changed after lenx checked it\n");
  EXPECT_EQ(Read("data.bin"), "0123456789");
  EXPECT_EQ(Read("data.BAK"), "planted\n");
  EXPECT_EQ(Names(), (std::vector<std::string>{"data.BAK", "data.bin"}));
}

// ------------------------------------------------------------ fallbacks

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
           // The same through FUSE, where the file system's program has no
           // call for them.
           "create#1=fail:EOPNOTSUPP\nlinkat#1=fail:ENOSYS",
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

// Without second names the old contents are renamed aside before the new
// ones take the file's name: a step that fails is taken back, and the older
// backup stays until the very last step.
TEST_F(FaultTest, WithoutSecondNamesAFailedStepKeepsTheOlderBackup) {
  const std::string old_contents = SomeBytes(3000, 20);
  for (const char* step : {"renameat#1", "renameat#2", "renameat#3"}) {
    SCOPED_TRACE(step);
    for (const std::string& name : Names()) fs::remove(At(name));
    Write("data.bin", old_contents);
    Write("data.BAK", "an older backup");
    const RunResult result = RunWith({"LENX_FAULT_AT=linkat#2=fail:EPERM\n" +
                                      std::string(step) + "=fail:EIO"},
                                     {"-ce", "data.bin", "10"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(AfterBanner(result),
              CutLine("DATA.BIN", "end", 10) +
                  RenameFailedLine("DATA.BIN", "DATA.BAK"));
    EXPECT_EQ(result.errors, "lenx: data.bin: Input/output error\n");
    EXPECT_BYTES(Read("data.bin"), old_contents);
    EXPECT_EQ(Read("data.BAK"), "an older backup");
    EXPECT_EQ(Names(), (std::vector<std::string>{"data.BAK", "data.bin"}));
  }
}

// ------------------------------------------------------ kills and the next run

// Killed between any two steps, a run leaves a whole file under the file's
// name, and the same command run again finishes the job.
TEST_F(FaultTest, AKillAtAnyStepLeavesAWholeFileForTheRetry) {
  const std::string old_contents = SomeBytes(5000, 16);
  const std::string new_contents = old_contents.substr(0, 10);
  for (const char* step :
       {"create#1", "fsync#1", "linkat#1", "linkat#2", "renameat2#1",
        "renameat#1", "unlinkat#1", "fsync#2"}) {
    SCOPED_TRACE(step);
    for (const std::string& name : Names()) fs::remove(At(name));
    Write("data.bin", old_contents);
    Write("data.BAK", "an older backup");
    const RunResult killed =
        RunWith({"LENX_FAULT_AT=" + std::string(step) + "=signal:9"},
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

TEST_F(FaultTest, UnfinishedNewContentsUnderTheirNameAreRemovedByTheNextRun) {
  const std::string old_contents = SomeBytes(30000, 19);
  Write("data.bin", old_contents);
  // Killed half-way through the copy, where the new file has a name.
  const RunResult killed =
      RunWith({"LENX_FAULT_AT=create#1=fail:EOPNOTSUPP\npwrite#1=signal:9",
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

// A name of 255 bytes, whose working names are its shorter forms: killed
// between any two steps, on every route of the switch, the run leaves a
// whole file, and the next run finds what it left and finishes.
TEST_F(FaultTest, AKilledRunOnTheLongestNameIsFinishedByTheNext) {
  const std::string file = std::string(251, 'n') + ".dat";
  const std::string backup = std::string(251, 'n') + ".BAK";
  const std::string old_contents = SomeBytes(5000, 23);
  const std::string new_contents = old_contents.substr(4990);
  for (const char* faults :
       {"create#1=signal:9", "fsync#1=signal:9", "linkat#1=signal:9",
        "linkat#2=signal:9", "renameat2#1=signal:9", "renameat#1=signal:9",
        "unlinkat#1=signal:9", "fsync#2=signal:9",
        // Without second names: the file moved aside, and the new
        // contents not yet in; then all in but the backup.
        "linkat#2=fail:EPERM\nrenameat#1=signal:9",
        "linkat#2=fail:EPERM\nrenameat#3=signal:9",
        // Where names cannot be exchanged: the new contents renamed in by
        // a second name of theirs.
        "renameat2#1=fail:EINVAL\nlinkat#3=signal:9",
        "renameat2#1=fail:EINVAL\nrenameat#1=signal:9",
        "renameat2#1=fail:EINVAL\nrenameat#2=signal:9",
        // Half-way through the copy, where the new file has its name.
        "create#1=fail:EOPNOTSUPP\npwrite#1=signal:9"}) {
    SCOPED_TRACE(faults);
    for (const std::string& name : Names()) fs::remove(At(name));
    Write(file, old_contents);
    Write(backup, "an older backup");
    const RunResult killed = RunWith({"LENX_FAULT_AT=" + std::string(faults),
                                      "LENX_FAULT_COPY_FILE_RANGE=EXDEV"},
                                     {"-cb", file, "10"});
    EXPECT_EQ(killed.signal, SIGKILL);
    // Whatever was left beside the file has a working name.
    for (const std::string& name : Names()) {
      if (name != file && name != backup) {
        EXPECT_NE(name.find(".lenx-"), std::string::npos) << name;
      }
    }
    const bool done = Exists(file) && Read(file) == new_contents;

    const RunResult retry = Run({"-cb", file, "10"});
    EXPECT_EQ(retry.status, done ? 2 : 0) << retry.errors;
    EXPECT_BYTES(Read(file), new_contents);
    EXPECT_BYTES(Read(backup), old_contents);
    EXPECT_EQ(Names(), Sorted({file, backup}));
  }
}

// Killed between the renames of a switch without second names: the next
// run puts the old contents back and rewrites, or, once the new contents
// have the file's name, leaves the old ones where they are and says where.
TEST_F(FaultTest, AKillInASwitchWithoutSecondNamesLosesNothing) {
  const std::string old_contents = SomeBytes(3000, 21);
  const std::string new_contents = old_contents.substr(0, 10);
  const std::string in_the_way =
      "lenx: data.bin: data.bin.lenx-old is in the way: a run that was "
      "stopped may have left the old contents there; rename it to data.BAK "
      "to keep them as the backup, or remove it\n";
  struct Case {
    const char* step;
    int retry_status;
    std::string retry_errors;
    std::string file;    // afterwards
    std::string backup;  // afterwards
    std::vector<std::string> names;
  } const cases[] = {
      {"renameat#1",
       0,
       "lenx: data.bin: put back the old contents that a run stopped in its "
       "switch had moved aside\n",
       new_contents,
       old_contents,
       {"data.BAK", "data.bin"}},
      {"renameat#2",
       1,
       in_the_way,
       new_contents,
       "an older backup",
       {"data.BAK", "data.bin", "data.bin.lenx-old"}},
      {"renameat#3",
       2,
       "",
       new_contents,
       old_contents,
       {"data.BAK", "data.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    for (const std::string& name : Names()) fs::remove(At(name));
    Write("data.bin", old_contents);
    Write("data.BAK", "an older backup");
    const RunResult killed = RunWith({"LENX_FAULT_AT=linkat#2=fail:EPERM\n" +
                                      std::string(c.step) + "=signal:9"},
                                     {"-ce", "data.bin", "10"});
    EXPECT_EQ(killed.signal, SIGKILL);

    const RunResult retry = Run({"-ce", "data.bin", "10"});
    EXPECT_EQ(retry.status, c.retry_status);
    EXPECT_EQ(retry.errors, c.retry_errors);
    EXPECT_BYTES(Read("data.bin"), c.file);
    EXPECT_BYTES(Read("data.BAK"), c.backup);
    EXPECT_EQ(Names(), c.names);
    if (c.retry_status == 1) {
      EXPECT_EQ(AfterBanner(retry), "\r\n");
      EXPECT_BYTES(Read("data.bin.lenx-old"), old_contents);
    }
  }
}

// Files of a user's under lenx's working names: a run that is refused
// touches none of them, and one that cannot tell them from its own
// leftovers neither moves nor removes them.
TEST_F(FaultTest, AUsersFilesUnderTheWorkingNamesAreNotTakenForLeftovers) {
  Write("data.bin", "0123456789");
  Write("data.BAK", "an older backup");
  Write("data.bin.lenx-new", "my notes");
  RunResult result = Run({"-ce", "data.bin", "20"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(Read("data.bin.lenx-new"), "my notes");
  result = Run({"-ce", "data.bin", "abc"});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(Read("data.bin.lenx-new"), "my notes");

  fs::remove(At("data.bin.lenx-new"));
  Write("data.bin.lenx-old", "other notes");
  result = Run({"-ce", "data.bin", "4"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(AfterBanner(result), "\r\n");
  EXPECT_EQ(result.errors,
            "lenx: data.bin: data.bin.lenx-old is in the way: a run that was "
            "stopped may have left the old contents there; rename it to "
            "data.BAK to keep them as the backup, or remove it\n");
  EXPECT_EQ(Read("data.bin"), "0123456789");
  EXPECT_EQ(Read("data.BAK"), "an older backup");
  EXPECT_EQ(Read("data.bin.lenx-old"), "other notes");
  EXPECT_EQ(Names(), (std::vector<std::string>{"data.BAK", "data.bin",
                                               "data.bin.lenx-old"}));
}

// A recovery that cannot be finished stops the run before anything is made,
// and leaves the working names for a later run to finish.
TEST_F(FaultTest, ARecoveryThatFailsStopsTheRunAndKeepsItsEvidence) {
  const std::string old_contents = SomeBytes(3000, 22);
  Write("data.bin", old_contents);
  Write("data.BAK", "an older backup");
  const RunResult killed = RunWith({"LENX_FAULT_AT=renameat2#1=signal:9"},
                                   {"-ce", "data.bin", "1000"});
  EXPECT_EQ(killed.signal, SIGKILL);

  RunResult result =
      RunWith({"LENX_FAULT_AT=renameat#1=fail:EIO"}, {"-ce", "data.bin", "10"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(AfterBanner(result), "\r\n");
  EXPECT_EQ(result.errors,
            "lenx: data.bin: a stopped run left its old contents in "
            "data.bin.lenx-old (Input/output error)\n");
  EXPECT_BYTES(Read("data.bin.lenx-old"), old_contents);
  EXPECT_BYTES(Read("data.bin.lenx-new"), old_contents);
  EXPECT_EQ(Read("data.BAK"), "an older backup");

  result = Run({"-ce", "data.bin", "1000"});
  EXPECT_EQ(result.status, 2);
  EXPECT_BYTES(Read("data.bin"), old_contents.substr(0, 1000));
  EXPECT_BYTES(Read("data.BAK"), old_contents);
  EXPECT_EQ(Names(), (std::vector<std::string>{"data.BAK", "data.bin"}));
}

// ------------------------------------------------- leftovers planted by hand

// The states a stopped run leaves, made by the test itself, for the runs
// that find them; no fault library needed.
class LeftoverTest : public CliTest {};

// A run stopped after its exchange leaves the new contents under the file's
// name and the old contents under both working names, on their way to the
// backup's name. Where that name holds something that is no regular file,
// finishing would replace it: the run stops instead, and moves nothing.
TEST_F(LeftoverTest, ARecoveryNeverReplacesABackupNameThatIsNoRegularFile) {
  const std::string old_contents = SomeBytes(3000, 27);
  const std::string new_contents = old_contents.substr(0, 10);
  enum class Kind { kLink, kFifo, kDirectory };
  const struct {
    const char* what;
    Kind kind;
  } cases[] = {{"a link", Kind::kLink},
               {"a FIFO", Kind::kFifo},
               {"a directory", Kind::kDirectory}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : Names()) fs::remove_all(At(name));
    Write("victim.txt", "not to be touched");
    Write("data.bin", new_contents);
    Write("data.bin.lenx-old", old_contents);
    fs::create_hard_link(At("data.bin.lenx-old"), At("data.bin.lenx-new"));
    switch (c.kind) {
      case Kind::kLink:
        fs::create_symlink("victim.txt", At("data.BAK"));
        break;
      case Kind::kFifo:
        ASSERT_EQ(mkfifo(At("data.BAK").c_str(), 0644), 0);
        break;
      case Kind::kDirectory:
        fs::create_directory(At("data.BAK"));
        break;
    }
    const std::uint64_t old_file = FileIdOf(At("data.bin.lenx-old"));
    const RunResult result = Run({"-ce", "data.bin", "10"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors.rfind("lenx: data.bin: ", 0), 0u) << result.errors;
    const fs::file_status backup = fs::symlink_status(At("data.BAK"));
    switch (c.kind) {
      case Kind::kLink:
        EXPECT_TRUE(fs::is_symlink(backup));
        EXPECT_EQ(fs::read_symlink(At("data.BAK")), "victim.txt");
        break;
      case Kind::kFifo:
        EXPECT_TRUE(fs::is_fifo(backup));
        break;
      case Kind::kDirectory:
        EXPECT_TRUE(fs::is_directory(backup));
        break;
    }
    EXPECT_EQ(Read("victim.txt"), "not to be touched");
    EXPECT_BYTES(Read("data.bin"), new_contents);
    EXPECT_BYTES(Read("data.bin.lenx-old"), old_contents);
    EXPECT_EQ(FileIdOf(At("data.bin.lenx-new")), old_file);
    EXPECT_EQ(Names(), (std::vector<std::string>{
                           "data.BAK", "data.bin", "data.bin.lenx-new",
                           "data.bin.lenx-old", "victim.txt"}));

    // The name cleared, the same command finishes the switch: the old
    // contents become the backup, and the file is cut already.
    fs::remove_all(At("data.BAK"));
    const RunResult retry = Run({"-ce", "data.bin", "10"});
    EXPECT_EQ(retry.status, 2) << retry.errors;
    EXPECT_BYTES(Read("data.bin"), new_contents);
    EXPECT_BYTES(Read("data.BAK"), old_contents);
    EXPECT_EQ(Names(),
              (std::vector<std::string>{"data.BAK", "data.bin", "victim.txt"}));
  }
}

// A run stopped in a switch without second names leaves the file's name
// free, the old contents under their working name and the new ones under
// theirs. A run still under way holds the old contents' lock there, in a
// directory that cannot be locked (one lenx may not read, as a drop box):
// while it does, nothing is put back.
TEST_F(LeftoverTest, OldContentsMovedAsideStayWhileAnotherRunHoldsThem) {
  const std::string old_contents = SomeBytes(3000, 28);
  const std::string new_contents = old_contents.substr(0, 10);
  fs::create_directory(At("drop"));
  Write("drop/data.bin.lenx-old", old_contents);
  Write("drop/data.bin.lenx-new", new_contents);
  if (RunningAsRoot()) {
    // The unprivileged user's own leftovers, in a directory it may not read.
    for (const char* name :
         {"drop/data.bin.lenx-old", "drop/data.bin.lenx-new"}) {
      ASSERT_EQ(chown(At(name).c_str(), 65534, 65534), 0);
    }
  }
  fs::permissions(At("drop"),
                  fs::perms::owner_write | fs::perms::owner_exec |
                      fs::perms::group_write | fs::perms::group_exec |
                      fs::perms::others_write | fs::perms::others_exec);
  const int held = open(At("drop/data.bin.lenx-old").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const RunResult result =
      Run({"-ce", "drop/data.bin", "10"}, RunAs::kUnprivileged);
  close(held);
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(Exists("drop/data.bin"));
  EXPECT_FALSE(Exists("drop/data.BAK"));
  EXPECT_BYTES(Read("drop/data.bin.lenx-old"), old_contents);
  EXPECT_BYTES(Read("drop/data.bin.lenx-new"), new_contents);

  // Let go, the old contents are put back and the rewrite goes on.
  const RunResult retry =
      Run({"-ce", "drop/data.bin", "10"}, RunAs::kUnprivileged);
  EXPECT_EQ(retry.status, 0) << retry.errors;
  EXPECT_BYTES(Read("drop/data.bin"), new_contents);
  EXPECT_BYTES(Read("drop/data.BAK"), old_contents);
  EXPECT_FALSE(Exists("drop/data.bin.lenx-old"));
  EXPECT_FALSE(Exists("drop/data.bin.lenx-new"));
}

// What lenx cannot clear from its working names stops it before the copy.
TEST_F(FaultTest, AWorkingNameThatCannotBeClearedStopsTheRunBeforeTheCopy) {
  Write("data.bin", "0123456789");
  Write("data.bin.lenx-new", "left");
  // A leftover that cannot be removed.
  RunResult result = RunWith({"LENX_FAULT_AT=unlinkat#1=fail:EPERM"},
                             {"-ce", "data.bin", "4"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(AfterBanner(result),
            "\r\n\r\nUnable to write DATA.BIN; it keeps its old "
            "contents.\r\n");
  EXPECT_EQ(result.errors,
            "lenx: data.bin: could not remove data.bin.lenx-new, which a run "
            "that was stopped left: Operation not permitted\n");
  EXPECT_EQ(Read("data.bin"), "0123456789");
  EXPECT_EQ(Read("data.bin.lenx-new"), "left");

  // Something that is no file of lenx's under the old contents' name.
  fs::create_directory(At("data.bin.lenx-old"));
  result = Run({"-ce", "data.bin", "4"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(AfterBanner(result),
            "\r\n" + RenameFailedLine("DATA.BIN", "DATA.BAK"));
  EXPECT_EQ(result.errors, "lenx: data.bin: data.bin.lenx-old is in the way\n");
  EXPECT_EQ(Read("data.bin"), "0123456789");
  EXPECT_EQ(Read("data.bin.lenx-new"), "left");
  EXPECT_EQ(Names(), (std::vector<std::string>{"data.bin", "data.bin.lenx-new",
                                               "data.bin.lenx-old"}));
}

}  // namespace
}  // namespace lenx::testing
