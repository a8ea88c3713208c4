// End-to-end: the backup, FILE with .BAK for its extension: where it goes,
// an older one that is replaced or that must not be, and names that would
// make the file its own backup.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace lenx::testing {
namespace {

namespace fs = std::filesystem;

class BackupTest : public CliTest {};

// ------------------------------------------------------- where the backup goes

TEST_F(BackupTest, AnOlderBackupIsReplaced) {
  Write("data.bin", "new old contents");
  Write("data.BAK", "an older backup");
  EXPECT_EQ(Run({"-ce", "data.bin", "3"}).status, 0);
  EXPECT_EQ(Read("data.bin"), "new");
  EXPECT_EQ(Read("data.BAK"), "new old contents");
}

TEST_F(BackupTest, ABackupBesideAFileWithoutExtension) {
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

TEST_F(BackupTest, DotfilesKeepBackupsOfTheirOwn) {
  Write(".bashrc", "bashrc contents");
  Write(".profile", "profile contents");
  EXPECT_EQ(Run({"-ce", ".bashrc", "6"}).status, 0);
  EXPECT_EQ(Run({"-ce", ".profile", "7"}).status, 0);
  EXPECT_EQ(Read(".bashrc"), "bashrc");
  EXPECT_EQ(Read(".profile"), "profile");
  EXPECT_EQ(Read(".bashrc.BAK"), "bashrc contents");
  EXPECT_EQ(Read(".profile.BAK"), "profile contents");
}

TEST_F(BackupTest, LongNamesAreTheFileSystemsBusiness) {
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

  // A file name of 253 bytes is fine, and one of 255 that ends in ".c";
  // their backup names of 257 are not, which the file system says, and
  // nothing changes.
  struct Refused {
    std::string name;
    std::string backup;
  } const refused[] = {
      {std::string(253, 'n'), std::string(253, 'n') + ".BAK"},
      {std::string(253, 'c') + ".c", std::string(253, 'c') + ".BAK"},
  };
  for (const Refused& c : refused) {
    const std::string& name = c.name;
    SCOPED_TRACE(name.size());
    Write(name, "0123456789");
    const std::vector<std::string> before = Names();
    result = Run({"-cb", name, "3"});
    EXPECT_EQ(result.status, 1);
    std::string shown = name;
    std::string shown_backup = c.backup;
    for (std::string* text : {&shown, &shown_backup}) {
      for (char& letter : *text) {
        letter = static_cast<char>(std::toupper(letter));
      }
    }
    EXPECT_EQ(AfterBanner(result),
              "\r\n\r\nUnable to rename " + shown + " to " + shown_backup);
    if (!kOnWindows) {
      EXPECT_EQ(result.errors, "lenx: " + c.backup + ": File name too long\n");
    }
    EXPECT_EQ(Read(name), "0123456789");
    EXPECT_EQ(Names(), before);
  }

  // One of 250 bytes has room for its backup name, though not for the
  // working names with their suffixes: it gets shorter ones.
  const std::string long_name = std::string(250, 'm');
  Write(long_name, "0123456789");
  result = Run({"-cb", long_name, "3"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(Read(long_name), "789");
  EXPECT_EQ(Read(long_name + ".BAK"), "0123456789");
}

// Names up to the longest the directory takes (255 bytes, or 255 UTF-16
// units on Windows) are cut and padded like any other, so long as their
// backup's name fits too, and nothing of the rewrite is left beside them.
TEST_F(BackupTest, TheLongestNamesAreRewrittenLikeAnyOther) {
  // Non-ASCII, up to the limit in this host's units. Under wine, names go
  // to a Linux file system, which takes no more than 255 bytes: there the
  // characters of two bytes lie past the part the working names keep.
  std::string characters = "a";
  if (kOnWindows) {
    characters = std::string(243, 'a') + "\xc3\xa9\xc3\xa9";
  } else {
    while (characters.size() < 251) characters += "\xc3\xa9";
  }
  struct Name {
    const char* what;
    std::string file;
    std::string backup;
  } const names[] = {
      {"255 long", std::string(251, 'n') + ".dat",
       std::string(251, 'n') + ".BAK"},
      {"one too long for the suffix", std::string(243, 's') + ".log",
       std::string(243, 's') + ".BAK"},
      {"with no extension", std::string(251, 'x'),
       std::string(251, 'x') + ".BAK"},
      {"of characters of several bytes", characters + ".dat",
       characters + ".BAK"},
  };
  const std::string old_contents = SomeBytes(3000, 9);
  struct Operation {
    std::vector<std::string> operands;  // the file's name goes second
    bool cut;
    const char* where;
    long target;
    std::string contents;  // afterwards
  } const operations[] = {
      {{"-ce", "", "1000"}, true, "end", 1000, old_contents.substr(0, 1000)},
      {{"-cb", "", "1000"}, true, "start", 1000, old_contents.substr(2000)},
      {{"-fe", "", "5000", "7"},
       false,
       "end",
       5000,
       old_contents + std::string(2000, '\x07')},
      {{"-fb", "", "5000", "0x41"},
       false,
       "start",
       5000,
       std::string(2000, 'A') + old_contents},
  };
  for (const Name& name : names) {
    SCOPED_TRACE(name.what);
    for (const Operation& operation : operations) {
      SCOPED_TRACE(operation.operands[0]);
      for (const std::string& left : Names()) fs::remove(At(left));
      Write(name.file, old_contents);
      std::vector<std::string> operands = operation.operands;
      operands[1] = name.file;
      const RunResult result = Run(operands);
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.errors, "");
      std::string shown = name.file;
      for (char& c : shown) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      // Windows shows a name in the console's code page.
      if (!kOnWindows || name.file != characters + ".dat") {
        EXPECT_EQ(AfterBanner(result),
                  operation.cut
                      ? CutLine(shown, operation.where, operation.target)
                      : PadLine(shown, operation.where, operation.target));
      }
      EXPECT_BYTES(Read(name.file), operation.contents);
      EXPECT_BYTES(Read(name.backup), old_contents);
      EXPECT_EQ(Names(), Sorted({name.file, name.backup}));
    }
  }
}

// ---------------------------------------------------- backups that are refused

// Another name for the same file is the same file, whatever its spelling:
// a hard link, or on Windows the same name in another case.
TEST_F(BackupTest, ABackupThatWouldBeTheFileItselfIsRefused) {
  Write("DATA.BAK", "0123456789");
  if (kOnWindows) {
    // A second name for DATA.BAK, which only its file index gives away.
    fs::create_hard_link(At("DATA.BAK"), At("data.txt"));
  } else {
    // DATA.BAK is a file of its own; data.txt's backup, data.BAK, is
    // data.txt by another name.
    Write("data.txt", "0123456789");
    fs::create_hard_link(At("data.txt"), At("data.BAK"));
  }
  const std::string itself = "DATA.BAK is the file itself.";
  struct Case {
    std::string name;
    std::string message;
    bool windows_only;  // a name in another case is another file elsewhere
  } const cases[] = {
      {"DATA.BAK", "Unable to back up DATA.BAK: " + itself, false},
      {"data.BAK", "Unable to back up DATA.BAK: " + itself, false},
      {"data.txt", "Unable to back up DATA.TXT: " + itself, false},
      {"data.bak", "Unable to back up DATA.BAK: " + itself, true},
      {"Data.Bak", "Unable to back up DATA.BAK: " + itself, true},
  };
  for (const Case& c : cases) {
    if (c.windows_only && !kOnWindows) continue;
    SCOPED_TRACE(c.name);
    const RunResult result = Run({"-cb", c.name, "3"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(AfterBanner(result), "\r\n\r\n" + c.message + "\r\n");
    EXPECT_EQ(result.errors,
              "lenx: " + c.name + ": is its own backup" + kErrorLineEnd);
    EXPECT_EQ(Read(c.name), "0123456789");
  }
  EXPECT_EQ(Read("data.BAK"), "0123456789");
  EXPECT_EQ(Names(), kOnWindows ? Sorted({"DATA.BAK", "data.txt"})
                                : Sorted({"DATA.BAK", "data.BAK", "data.txt"}));
}

TEST_F(BackupTest, AnOldBackupThatCannotBeDeletedStopsTheRename) {
  Write("data.txt", "0123456789");
  fs::create_directory(At("data.BAK"));
  Write("data.BAK/kept", "x");
  const RunResult result = Run({"-cb", "data.txt", "3"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(AfterBanner(result),
            "\r\n\r\nUnable to rename DATA.TXT to DATA.BAK");
  if (!kOnWindows) {
    EXPECT_EQ(result.errors, "lenx: data.BAK: not a regular file\n");
  }
  EXPECT_EQ(Read("data.txt"), "0123456789");
  EXPECT_EQ(Read("data.BAK/kept"), "x");
}

#ifndef _WIN32
// ------------------------------------------------------------ POSIX only

class BackupFaultTest : public FaultTest {};

TEST_F(BackupTest, OnlyAnOlderBackupMayBeReplaced) {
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
    EXPECT_EQ(AfterBanner(result), "\r\n\r\nUnable to rename " + shown +
                                       ".TXT to " + shown + ".BAK");
    EXPECT_EQ(result.errors, "lenx: " + stem + ".BAK: not a regular file\n");
    EXPECT_EQ(Read(stem + ".txt"), "0123456789");
  }
  close(listening);
  EXPECT_EQ(Read("victim.txt"), "not to be touched");
  EXPECT_EQ(Names(), (std::vector<std::string>{
                         "fifo.BAK", "fifo.txt", "link.BAK", "link.txt",
                         "socket.BAK", "socket.txt", "victim.txt"}));
}

// A directory that lenx may write and search but not read, as a drop box
// is, cannot be locked: the older backup is locked on its own, once.
TEST_F(BackupTest, AnOlderBackupIsReplacedWhereTheDirectoryCannotBeLocked) {
  fs::create_directory(At("drop"));
  Write("drop/data.bin", "new old contents");
  Write("drop/data.BAK", "an older backup");
  if (RunningAsRoot()) {
    for (const char* name : {"drop/data.bin", "drop/data.BAK"}) {
      ASSERT_EQ(chown(At(name).c_str(), 65534, 65534), 0);
    }
  }
  fs::permissions(At("drop"),
                  fs::perms::owner_write | fs::perms::owner_exec |
                      fs::perms::group_write | fs::perms::group_exec |
                      fs::perms::others_write | fs::perms::others_exec);
  const RunResult result =
      Run({"-ce", "drop/data.bin", "3"}, RunAs::kUnprivileged);
  fs::permissions(At("drop"), fs::perms::owner_all);
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(Read("drop/data.bin"), "new");
  EXPECT_EQ(Read("drop/data.BAK"), "new old contents");
}

TEST_F(BackupFaultTest, AnotherRunsFileUnderTheBackupNameIsNeverDeleted) {
  // data.txt and data.dat share the backup name data.BAK. Another run's
  // data.dat appears there, renamed and locked, just as this run looks at
  // the name: it is that run's only copy.
  Write("data.txt", "0123456789");
  const RunResult result =
      RunWith({"LENX_FAULT_LOCKED_BACKUP=data.BAK"},
              {"--wait=0", "-ce", "data.txt", "4"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(AfterBanner(result), "\r\n");
  EXPECT_EQ(result.errors,
            "lenx: data.txt: its backup is locked, by another lenx run or "
            "another program\n");
  EXPECT_EQ(Read("data.txt"), "0123456789");
  EXPECT_EQ(Read("data.BAK"), "another run's only copy");
}

TEST_F(BackupFaultTest, ABackupNameThatCannotBeLookedAtIsNeverDeleted) {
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
    const RunResult result = RunWith({"LENX_FAULT_STAT_EIO=.BAK"}, c.operands);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(AfterBanner(result), c.after_banner);
    EXPECT_EQ(result.errors, c.reason);
  }
  EXPECT_EQ(Read("data.txt"), "0123456789");
  EXPECT_EQ(Read("data.BAK"), "an older backup");
  EXPECT_EQ(Read("X.BAK"), "the only copy");
}

#endif  // !_WIN32

}  // namespace
}  // namespace lenx::testing
