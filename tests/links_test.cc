// End-to-end: the FILE operand: names as typed and as shown, the kinds of
// file lenx refuses to open, symbolic links, and the names lenx keeps for
// itself.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "cli_fixture.h"

namespace lenx::testing {
namespace {

namespace fs = std::filesystem;

// Adds a table-driven check of refused files to the command-line fixture. A row goes to Run
// unchanged, and the expected message is built from the same row, so the name in the message must
// be the name as typed.
class NameTest : public CliTest {
 protected:
  // A file that cannot be opened for update, named by operands[1]: status
  // 1, and the reason on standard error (or only the name where the reason
  // is the system's own words, left empty).
  struct Unopened {
    // Needs at least two entries, since ExpectStatusOne reads operands[1] without looking at the
    // size.
    std::vector<std::string> operands;
    std::string reason;
  };
  // Checks status and messages only, not the directory, so callers follow it with Names() or
  // Read() to show that nothing was created or changed.
  void ExpectStatusOne(const std::vector<Unopened>& cases) {
    for (const Unopened& c : cases) {
      SCOPED_TRACE(Joined(c.operands));
      const RunResult result = Run(c.operands);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(AfterBanner(result), "\r\n");
      if (!c.reason.empty()) {
        // The whole of standard error must match, so a second message fails too: for folder.d it
        // is "lenx: folder.d: Is a directory" and the line end.
        EXPECT_EQ(result.errors,
                  "lenx: " + c.operands[1] + ": " + c.reason + kErrorLineEnd);
      } else {
        EXPECT_NE(result.errors.find("lenx: " + c.operands[1] + ": "),
                  std::string::npos)
            << result.errors;
      }
    }
  }
};

// ------------------------------------------------------------ names

TEST_F(NameTest, NamesAreUsedAsTypedAndShownInCapitals) {
  if (kOnWindows) {
    GTEST_SKIP() << "Windows names ignore case, so MyLog.log and MYLOG.LOG "
                    "are one file; ANameInAnyCaseIsTheFile covers Windows";
  }
  // The two names differ only in case. A run that opened the name it shows, instead of the one
  // typed, would cut MYLOG.LOG, which the last check would catch.
  Write("MyLog.log", "abcdef");
  Write("MYLOG.LOG", "other file");
  const RunResult result = Run({"-cb", "MyLog.log", "2"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(AfterBanner(result), CutLine("MYLOG.LOG", "start", 2));
  // Cutting "abcdef" to 2 bytes at the start drops the first four and keeps "ef"; the backup holds
  // all six under the typed stem.
  EXPECT_EQ(Read("MyLog.log"), "ef");
  EXPECT_EQ(Read("MyLog.BAK"), "abcdef");
  EXPECT_EQ(Read("MYLOG.LOG"), "other file");
}

TEST_F(NameTest, AFileThatCannotBeOpenedForUpdateGivesStatusOne) {
  fs::create_directory(At("folder.d"));
  std::vector<Unopened> cases = {
      {{"-cb", "missing.txt", "5"}, "No such file or directory"},
      // The existence check comes first.
      {{"/c", "missing.txt", "5"}, "No such file or directory"},
      {{"-fe", "missing.txt", "5", "0"}, "No such file or directory"},
      {{"-cb", "folder.d", "0"}, "Is a directory"},
  };
  if (kOnWindows) {
    // The system's own words differ for these.
    for (Unopened& c : cases) c.reason.clear();
  }
  ExpectStatusOne(cases);
  // The folder is the only thing the test made, so this listing rules out a backup, a working file
  // or a newly created missing.txt.
  EXPECT_EQ(Names(), std::vector<std::string>{"folder.d"});
}

#ifndef _WIN32
// ------------------------------------------------------------ POSIX only

// What else a name may lead to on this host; the Windows devices and pipes
// are windows_cli_test.cc's.
TEST_F(NameTest, NoOtherKindOfFileIsOpenedForUpdate) {
  std::vector<std::string> made;
  ASSERT_EQ(mkfifo(At("pipe.dat").c_str(), 0666), 0);
  made.push_back("pipe.dat");
  // A socket cannot even be opened.
  const int listening = MakeSocket(At("socket.dat"));
  ASSERT_GE(listening, 0);
  made.push_back("socket.dat");
  Write("file.txt", "0123456789");
  made.push_back("file.txt");
  ExpectStatusOne({
      // Neither must wait for a writer.
      {{"-cb", "pipe.dat", "0"}, "not a regular file"},
      {{"-fe", "pipe.dat", "10", "0"}, "not a regular file"},
      {{"-cb", "/dev/null", "0"}, "not a regular file"},
      {{"-cb", "missing.d/file", "0"}, "No such file or directory"},
      {{"-cb", "socket.dat", "0"}, "not a regular file"},
      // A file named as a directory.
      {{"-cb", "file.txt/", "0"}, "Not a directory"},
  });
  // The socket stays open through the runs. Closing it does not remove its name from the
  // directory, so made still lists socket.dat.
  close(listening);
  EXPECT_EQ(Names(), Sorted(made));
  EXPECT_EQ(Read("file.txt"), "0123456789");
}

// Control characters are shown as one ? each and the rest is kept. The newline in the first name
// therefore cannot start a second line that looks like a message of its own, and the escape byte
// in the second does not reach a terminal.
TEST_F(NameTest, AReasonIsOneLineWhateverTheNameHolds) {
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

// The name alone decides: data.bin does not exist here, and the file is an ordinary one of ten
// bytes that could otherwise be cut to 4.
TEST_F(NameTest, WorkingNamesAreNeverTakenForAUsersFile) {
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

// ------------------------------------------------------------ symbolic links

TEST_F(NameTest, SymbolicLinksAreFollowedToTheFile) {
  fs::create_directory(At("data"));
  fs::create_directory(At("sub"));
  // A relative link is read from the directory that holds it, so sub/up.log has to climb out of
  // sub first. The links can be made before data/app.log exists.
  fs::create_symlink("data/app.log", At("link.log"));
  fs::create_symlink("link.log", At("chain.log"));
  fs::create_symlink("../data/app.log", At("sub/up.log"));
  const fs::path absolute = At("data/app.log");
  fs::create_symlink(absolute, At("abs.log"));
  std::string shown_absolute = absolute.string();
  // The absolute link is shown in capitals over its whole path, directories included. The cast to
  // unsigned char keeps toupper defined for bytes above 127.
  for (char& c : shown_absolute) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // The shown name is the link's text joined to the link's own directory, with no tidying:
  // ../data/app.log read from sub gives SUB/../DATA/APP.LOG. A chain shows its last target, not
  // the link in between.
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
    // Each pass starts with no backup, so the one found afterwards comes from this run. Removing a
    // file that is not there is no error, as in the first pass.
    fs::remove(At("data/app.BAK"));
    Write("data/app.log", "0123456789");
    // Kept from before the run, to show that the rewrite replaces the file at the end of the link
    // and leaves the link itself alone.
    const fs::path target = fs::read_symlink(At(c.name));
    const RunResult result = Run({"-ce", c.name, "4"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(AfterBanner(result), CutLine(c.shown, "end", 4));
    EXPECT_EQ(Read("data/app.log"), "0123");
    EXPECT_EQ(Read("data/app.BAK"), "0123456789");
    EXPECT_TRUE(fs::is_symlink(At(c.name)));
    EXPECT_EQ(fs::read_symlink(At(c.name)), target);
  }
  // No .BAK stands beside the links: the backup belongs in data, next to the real file.
  EXPECT_EQ(Names(), (std::vector<std::string>{"abs.log", "chain.log", "data",
                                               "link.log", "sub"}));

  // One link leads to nothing and two lead to each other. Both failures are reported under the
  // typed name.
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
  // An open that creates missing files would have made nowhere.log through the dangling link.
  EXPECT_FALSE(Exists("nowhere.log"));
  EXPECT_FALSE(Exists("gone.BAK"));
}

// The kernel follows 40 links for one path and no more; lenx gives up where
// opening the name would have, and not one link sooner.
TEST_F(NameTest, AChainOfLinksIsFollowedAsFarAsTheKernelFollowsIt) {
  Write("data.txt", "0123456789");
  fs::create_symlink("data.txt", At("hop1"));
  for (int hop = 2; hop <= 41; ++hop) {
    fs::create_symlink("hop" + std::to_string(hop - 1),
                       At("hop" + std::to_string(hop)));
  }

  const RunResult refused = Run({"-ce", "hop41", "4"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(AfterBanner(refused), "\r\n");
  EXPECT_EQ(refused.errors, "lenx: hop41: Too many levels of symbolic links\n");
  EXPECT_EQ(Read("data.txt"), "0123456789");
  EXPECT_FALSE(Exists("data.BAK"));

  const RunResult followed = Run({"-ce", "hop40", "4"});
  EXPECT_EQ(followed.status, 0);
  EXPECT_EQ(AfterBanner(followed), CutLine("DATA.TXT", "end", 4));
  EXPECT_EQ(Read("data.txt"), "0123");
  EXPECT_EQ(Read("data.BAK"), "0123456789");
  EXPECT_TRUE(fs::is_symlink(At("hop40")));
}

// Sets a value under /proc/sys for as long as it lives, then the old one.
class SystemSetting {
 public:
  // If the old value cannot be read, set() stays false and nothing is written. A value already in
  // place counts as set but leaves nothing to restore.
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
    // Closing pushes the buffered text out, so a write the system refuses shows in good() only
    // after this.
    out.close();
    set_ = out.good();
    changed_ = set_;
  }
  ~SystemSetting() {
    if (changed_) std::ofstream(path_) << old_value_ << '\n';
  }
  // A copy would write the old value back while the original still relies on the new one.
  SystemSetting(const SystemSetting&) = delete;
  SystemSetting& operator=(const SystemSetting&) = delete;
  bool set() const { return set_; }

 private:
  std::string path_;
  std::string old_value_;
  // True when the wanted value is in force, whether written here or found there; changed_ is true
  // only when it was written here, and alone decides whether the destructor writes.
  bool set_ = false;
  bool changed_ = false;
};

TEST_F(NameTest, ALinkTheSystemWouldNotFollowIsRefused) {
  if (!RunningAsRoot()) {
    GTEST_SKIP() << "needs root to plant another user's link and to turn on "
                    "fs.protected_symlinks";
  }
  // Must live to the end of the test, since its destructor restores the setting, also when an
  // ASSERT returns early.
  const SystemSetting protection("/proc/sys/fs/protected_symlinks", "1");
  if (!protection.set()) GTEST_SKIP() << "fs.protected_symlinks cannot be set";
  // Another user's link in a shared directory, leading to a file of root's:
  // the system follows it for nobody but that user.
  fs::create_directory(At("shared"));
  // The system's protection covers links in directories that are both sticky and writable by
  // everyone, so both parts of the mode are needed.
  fs::permissions(At("shared"), fs::perms::all | fs::perms::sticky_bit);
  Write("secret", "0123456789");
  fs::create_symlink(At("secret"), At("shared/app.log"));
  // lchown changes the link itself; chown would follow it and give away secret instead. The
  // directory stays root's, which matters because a link owned by the directory's owner would be
  // followed.
  ASSERT_EQ(lchown(At("shared/app.log").c_str(), 65534, 65534), 0);
  const RunResult result = Run({"-ce", "shared/app.log", "4"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(AfterBanner(result), "\r\n");
  EXPECT_EQ(result.errors, "lenx: shared/app.log: Permission denied\n");
  EXPECT_EQ(Read("secret"), "0123456789");
  EXPECT_FALSE(Exists("secret.BAK"));
  EXPECT_TRUE(fs::is_symlink(At("shared/app.log")));
}

TEST_F(NameTest, ALinkOfAnotherUserIsNotFollowedByRoot) {
  if (!RunningAsRoot()) GTEST_SKIP() << "the rule is root's";
  Write("target.txt", "0123456789");
  fs::create_symlink("target.txt", At("mine.txt"));
  fs::create_symlink("target.txt", At("theirs.txt"));
  ASSERT_EQ(lchown(At("theirs.txt").c_str(), 65534, 65534), 0);
  // Here the link is a directory on the way and inner.txt is root's own plain file, so checking
  // only the last part of the path would let this one through.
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
  // Has to come before the run on mine.txt, which really does cut this file.
  EXPECT_EQ(Read("target.txt"), "0123456789");
  EXPECT_EQ(Read("real/inner.txt"), "abcdefghij");
  // Root's own link is followed as before.
  const RunResult own = Run({"-ce", "mine.txt", "4"});
  EXPECT_EQ(own.status, 0);
  EXPECT_EQ(Read("target.txt"), "0123");
  EXPECT_EQ(Read("target.BAK"), "0123456789");
}

#endif  // !_WIN32

}  // namespace
}  // namespace lenx::testing
