// End-to-end: a rewrite that runs out of room on a small file system of its
// own is undone, and the retry finds the file as it was. On Linux the small
// file system is a tmpfs mounted in the test's directory; on Windows (under
// wine) it is the drive that tests/small_drive.cmake mounts as a tmpfs and
// links into the prefix, named by LENX_SMALL_DRIVE.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli_fixture.h"

namespace lenx::testing {
namespace {

namespace fs = std::filesystem;

class FullDiskTest : public CliTest {
 protected:
  void TearDown() override {
    if (mounted_) {
      const std::string unmount = "umount '" + small_.string() + "'";
      EXPECT_EQ(std::system(unmount.c_str()), 0);
    } else if (!small_.empty()) {
      // The drive is shared by every run of the tests.
      std::error_code ignored;
      for (const std::string& name : NamesIn(small_)) {
        fs::remove(small_ / fs::u8path(name), ignored);
      }
    }
    CliTest::TearDown();
  }

  // Makes the small file system of 1 MiB ready, mount_options saying what
  // else a tmpfs must be; skips the test when there is none.
  void MakeSmall(const std::string& mount_options) {
    if (kOnWindows) {
      const char* drive = std::getenv("LENX_SMALL_DRIVE");
      if (drive == nullptr || *drive == '\0') {
        GTEST_SKIP() << "LENX_SMALL_DRIVE names no drive";
      }
      std::error_code unknown;
      const fs::space_info space =
          fs::space(fs::u8path(std::string(drive) + "\\"), unknown);
      if (unknown || space.capacity > (std::uintmax_t{2} << 20)) {
        GTEST_SKIP() << "no small drive " << drive
                     << " (mounting its tmpfs needs root)";
      }
      typed_ = std::string(drive) + "\\";
      shown_ = typed_;
      small_ = fs::u8path(typed_);
      return;
    }
    if (!RunningAsRoot()) GTEST_SKIP() << "mounting a file system needs root";
    small_ = At("small");
    fs::create_directory(small_);
    const std::string mount = "mount -t tmpfs -o size=1m" + mount_options +
                              " tmpfs '" + small_.string() + "' 2>/dev/null";
    mounted_ = std::system(mount.c_str()) == 0;
    if (!mounted_) GTEST_SKIP() << "cannot mount tmpfs";
    typed_ = "small/";
    shown_ = "SMALL/";
  }

  // A name on the small file system: as lenx is given it, as lenx shows it,
  // and as the test reaches it.
  std::string Typed(const std::string& name) const { return typed_ + name; }
  std::string Shown(const std::string& name) const { return shown_ + name; }
  fs::path OnSmall(const std::string& name) const {
    return small_ / fs::u8path(name);
  }
  std::string ReadOnSmall(const std::string& name) const {
    return ReadBytes(OnSmall(name), name);
  }

  // What the test's own directory holds besides: the mount point, or on
  // Windows nothing.
  std::vector<std::string> OwnNames() const {
    return kOnWindows ? std::vector<std::string>{}
                      : std::vector<std::string>{"small"};
  }

  fs::path small_;
  std::string typed_;
  std::string shown_;
  bool mounted_ = false;
};

TEST_F(FullDiskTest, ARewriteThatRunsOutOfRoomIsUndone) {
  MakeSmall("");
  if (IsSkipped()) return;
  // The new file does not fit beside the old one and a small older backup.
  const std::string old_contents = SomeBytes(700 * 1024, 3);
  const std::string file = Typed("data.bin");
  const std::string shown = Shown("DATA.BIN");
  struct Case {
    std::vector<std::string> operands;
    std::string progress;
  } const cases[] = {
      {{"-ce", file, "600000"}, CutLine(shown, "end", 600000)},
      {{"-cb", file, "600000"}, CutLine(shown, "start", 600000)},
      // Most of the new file fits: the room runs out near the end of the
      // copy, which must not pass for a success.
      {{"-ce", file, "400000"}, CutLine(shown, "end", 400000)},
      {{"-cb", file, "400000"}, CutLine(shown, "start", 400000)},
      {{"-fe", file, "1000000", "255"}, PadLine(shown, "end", 1000000)},
      {{"-fb", file, "1000000", "255"}, PadLine(shown, "start", 1000000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.operands));
    ASSERT_TRUE(WriteBytes(OnSmall("data.bin"), old_contents));
    ASSERT_TRUE(WriteBytes(OnSmall("data.BAK"), "an older backup"));
    const std::uint64_t file_id = FileIdOf(OnSmall("data.bin"));
    // The retry that follows a failure must find the file as it was, not
    // delete the only good copy.
    for (int attempt = 1; attempt <= 2; ++attempt) {
      SCOPED_TRACE("attempt " + std::to_string(attempt));
      const RunResult result = Run(c.operands);
      EXPECT_EQ(result.status, 255);
      EXPECT_EQ(AfterBanner(result), c.progress + UndoneLine(shown));
      if (kOnWindows) {
        // The system's own words for a full disk.
        EXPECT_EQ(result.errors.rfind("lenx: " + file + ": ", 0), 0u)
            << result.errors;
      } else {
        EXPECT_EQ(result.errors,
                  "lenx: small/data.bin: No space left on device\n");
      }
      EXPECT_BYTES(ReadOnSmall("data.bin"), old_contents);
      EXPECT_EQ(FileIdOf(OnSmall("data.bin")), file_id);
      // The older backup stays, and the unfinished new contents are gone.
      EXPECT_EQ(ReadOnSmall("data.BAK"), "an older backup");
      EXPECT_EQ(NamesIn(small_),
                (std::vector<std::string>{"data.BAK", "data.bin"}));
      EXPECT_EQ(Names(), OwnNames());
    }
  }
}

// Where only the older backup's room is missing, it gives way, and the
// rewrite completes; where even its room would not be enough, it stays.
TEST_F(FullDiskTest, TheOlderBackupGivesWayOnlyWhenThatMakesRoom) {
  MakeSmall("");
  if (IsSkipped()) return;
  const std::string file = Typed("data.bin");
  const std::string shown = Shown("DATA.BIN");
  const std::string removed =
      "lenx: " + file + ": removed the older backup " + Typed("data.BAK") +
      " to make room for the new contents" + kErrorLineEnd;
  const std::string big = SomeBytes(500000, 5);
  const std::string small = SomeBytes(300000, 6);
  struct Case {
    std::vector<std::string> operands;
    std::string old_contents;
    std::size_t older_backup;  // its length
    int status;
    std::string progress;
    std::string contents;  // of the file afterwards
  } const cases[] = {
      {{"-ce", file, "300000"},
       big,
       400000,
       0,
       CutLine(shown, "end", 300000),
       big.substr(0, 300000)},
      {{"-cb", file, "300000"},
       big,
       400000,
       0,
       CutLine(shown, "start", 300000),
       big.substr(200000)},
      {{"-fe", file, "450000", "255"},
       small,
       500000,
       0,
       PadLine(shown, "end", 450000),
       small + std::string(150000, '\xff')},
      // Not even all the room there is would do.
      {{"-fe", file, "900000", "255"},
       big,
       100000,
       255,
       PadLine(shown, "end", 900000),
       big},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.operands));
    // By name: the root of an empty drive cannot be listed under wine.
    fs::remove(OnSmall("data.bin"));
    fs::remove(OnSmall("data.BAK"));
    const std::string older = SomeBytes(c.older_backup, 7);
    ASSERT_TRUE(WriteBytes(OnSmall("data.bin"), c.old_contents));
    ASSERT_TRUE(WriteBytes(OnSmall("data.BAK"), older));
    const RunResult result = Run(c.operands);
    EXPECT_EQ(result.status, c.status);
    EXPECT_BYTES(ReadOnSmall("data.bin"), c.contents);
    if (c.status == 0) {
      EXPECT_EQ(AfterBanner(result), c.progress);
      EXPECT_EQ(result.errors, removed);
      EXPECT_BYTES(ReadOnSmall("data.BAK"), c.old_contents);
    } else {
      EXPECT_EQ(AfterBanner(result), c.progress + UndoneLine(shown));
      EXPECT_EQ(result.errors.find("removed"), std::string::npos)
          << result.errors;
      EXPECT_BYTES(ReadOnSmall("data.BAK"), older);
    }
    EXPECT_EQ(NamesIn(small_),
              (std::vector<std::string>{"data.BAK", "data.bin"}));
    EXPECT_EQ(Names(), OwnNames());
  }
}

TEST_F(FullDiskTest, NoInodeLeftForTheNewFileIsUndone) {
  if (kOnWindows) {
    GTEST_SKIP() << "the small drive has room for any number of files";
  }
  // The root directory and the file take both inodes.
  MakeSmall(",nr_inodes=2");
  if (IsSkipped()) return;
  ASSERT_TRUE(WriteBytes(OnSmall("data.bin"), "0123456789"));
  const RunResult result = Run({"-ce", Typed("data.bin"), "4"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(AfterBanner(result), "\r\n" + UndoneLine(Shown("DATA.BIN")));
  EXPECT_EQ(result.errors, "lenx: small/data.bin: No space left on device\n");
  EXPECT_EQ(ReadOnSmall("data.bin"), "0123456789");
  EXPECT_EQ(NamesIn(small_), std::vector<std::string>{"data.bin"});
}

}  // namespace
}  // namespace lenx::testing
