// End-to-end on the FAT family, where files have no second names and no
// permission bits of their own: exFAT and FAT through FUSE (exfat-fuse,
// fusefat) and the kernel's vfat, each on an image of its own mounted on the
// test's directory. Mounting needs root; each kind skips, saying why, where
// it cannot be had.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace lenx::testing {
namespace {

namespace fs = std::filesystem;

// Runs a command line through the shell, its output thrown away; true on
// status 0.
bool Command(const std::string& line) {
  return std::system((line + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// What the first line of a command's output says, or "".
std::string FirstLineOf(const std::string& line) {
  std::string first;
  FILE* output = popen((line + " 2>/dev/null").c_str(), "r");
  if (output == nullptr) return first;
  char text[256] = "";
  if (std::fgets(text, sizeof text, output) != nullptr) first = text;
  pclose(output);
  while (!first.empty() && first.back() == '\n') first.pop_back();
  return first;
}

// The test's directory is the mount point of a small file system of the
// kind, made afresh on an image of its own, so that every helper of the
// fixture works there.
class FatFamilyTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    if (HasFatalFailure()) return;
    if (!RunningAsRoot()) GTEST_SKIP() << "mounting a file system needs root";
    images_ = MakeScratchDirectory("lenx-image-");
    ASSERT_FALSE(images_.empty());
    image_ = images_ / "fs.img";
    const std::string why_not = MakeAndMount();
    if (!why_not.empty()) GTEST_SKIP() << why_not;
    mounted_ = true;
    DirtyEveryFreeCluster();
  }

  void TearDown() override {
    if (mounted_) {
      // What is left is removed before the file system goes, as the
      // fixture's own clean-up would have done on any other.
      for (const std::string& name : Names()) fs::remove(At(name));
      if (!Command("umount " + Quoted(directory_))) {
        ADD_FAILURE() << "cannot unmount " << directory_;
        Command("umount -l " + Quoted(directory_));
      }
    }
    // A device still held by the file system's program goes when it lets go.
    if (!loop_device_.empty() && !Command("losetup -d " + loop_device_)) {
      ADD_FAILURE() << "cannot detach " << loop_device_;
    }
    if (!images_.empty()) fs::remove_all(images_);
    CliTest::TearDown();
  }

  // Makes the image and mounts it on the test's directory; "" when mounted,
  // or why not.
  virtual std::string MakeAndMount() = 0;

  // Who runs lenx there.
  virtual RunAs Runner() const { return RunAs::kSelf; }

  static std::string Missing(const std::string& program,
                             const std::string& package) {
    return Command("command -v " + program)
               ? ""
               : "no " + program + " (Debian: apt-get install " + package + ")";
  }

  static std::string FuseMissing() {
    return access("/dev/fuse", R_OK | W_OK) == 0 ? "" : "no /dev/fuse to use";
  }

  // An empty image of this many MiB.
  bool MakeImage(int mebibytes) {
    if (!WriteBytes(image_, "")) return false;
    fs::resize_file(image_, static_cast<std::uintmax_t>(mebibytes) << 20);
    return true;
  }

  bool AttachLoopDevice() {
    loop_device_ = FirstLineOf("losetup -f --show " + Quoted(image_));
    return !loop_device_.empty();
  }

  // Fills the file system with 0xAA up to its last free byte and removes
  // the file again: a gap in a file that the file system does not zero shows
  // those bytes, not zeros.
  void DirtyEveryFreeCluster() {
    const fs::path dirt = At("dirt");
    const int fd = open(dirt.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(1 << 16, '\xaa');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    (void)fsync(fd);
    close(fd);
    ASSERT_TRUE(fs::remove(dirt));
    ASSERT_EQ(Names(), std::vector<std::string>{});
  }

  // The tests, the same for every kind.
  void EverySwitchWorks();
  void AKillAtAnyStepIsRepairedByTheNextRun();

  fs::path images_;
  fs::path image_;
  std::string loop_device_;
  bool mounted_ = false;
};

// exFAT through FUSE. Run by root, exfat-fuse mounts only a block device.
class ExfatFuseTest : public FatFamilyTest {
 protected:
  // Added to the mount's options.
  virtual std::string Options() const { return ""; }

 private:
  std::string MakeAndMount() override {
    for (const std::string& missing :
         {FuseMissing(), Missing("mkfs.exfat", "exfatprogs"),
          Missing("mount.exfat-fuse", "exfat-fuse")}) {
      if (!missing.empty()) return missing;
    }
    if (!MakeImage(16) || !Command("mkfs.exfat " + Quoted(image_))) {
      return "mkfs.exfat cannot make the file system";
    }
    if (!AttachLoopDevice()) return "no loop device to be had";
    if (!Command("mount.exfat-fuse " + Options() + loop_device_ + " " +
                 Quoted(directory_))) {
      return "mount.exfat-fuse cannot mount " + loop_device_;
    }
    return "";
  }
};

// A stick mounted for its user, as a desktop mounts one: every file shows
// that user as its owner, and the user runs lenx.
class ExfatFuseForAUserTest : public ExfatFuseTest {
  std::string Options() const override {
    return "-o uid=65534,gid=65534,umask=022 ";
  }
  RunAs Runner() const override { return RunAs::kUnprivileged; }
};

// FAT through FUSE, which answers fchmod and fchown with ENOSYS.
class FatFuseTest : public FatFamilyTest {
  std::string MakeAndMount() override {
    for (const std::string& missing :
         {FuseMissing(), Missing("mkfs.vfat", "dosfstools"),
          Missing("fusefat", "fusefat")}) {
      if (!missing.empty()) return missing;
    }
    if (!Command("mkfs.vfat -C " + Quoted(image_) + " 16384")) {
      return "mkfs.vfat cannot make the file system";
    }
    if (!Command("fusefat -o rw+ " + Quoted(image_) + " " +
                 Quoted(directory_))) {
      return "fusefat cannot mount the image";
    }
    return "";
  }
};

// The kernel's own FAT, mounted as it comes (not quiet): it refuses with
// EPERM the permission bits and owners it cannot keep.
class VfatTest : public FatFamilyTest {
  std::string MakeAndMount() override {
    const std::string missing = Missing("mkfs.vfat", "dosfstools");
    if (!missing.empty()) return missing;
    if (!Command("grep -qw vfat /proc/filesystems || modprobe vfat")) {
      return "this kernel has no vfat file system";
    }
    if (!Command("mkfs.vfat -C " + Quoted(image_) + " 16384")) {
      return "mkfs.vfat cannot make the file system";
    }
    if (!AttachLoopDevice()) return "no loop device to be had";
    if (!Command("mount -t vfat " + loop_device_ + " " + Quoted(directory_))) {
      return "cannot mount vfat from " + loop_device_;
    }
    return "";
  }
};

// One rewrite of f.dat and what it must make.
struct Rewrite {
  std::vector<std::string> operands;
  std::string old_contents;
  std::string console;  // after the banner
  std::string new_contents;
};

std::vector<Rewrite> EverySwitch() {
  // Sizes about a cluster and over one transfer block, at odd offsets.
  const std::string small = SomeBytes(1500, 41);
  const std::string large = SomeBytes((3 << 20) + 333, 42);
  return {
      {{"-cb", "f.dat", "1000"},
       small,
       CutLine("F.DAT", "start", 1000),
       small.substr(500)},
      {{"-ce", "f.dat", "1000"},
       small,
       CutLine("F.DAT", "end", 1000),
       small.substr(0, 1000)},
      {{"-cb", "f.dat", "1048577"},
       large,
       CutLine("F.DAT", "start", 1048577),
       large.substr(large.size() - 1048577)},
      {{"-ce", "f.dat", "0"}, small, CutLine("F.DAT", "end", 0), ""},
      // Zeros are where a file system that leaves gaps unzeroed would show
      // the stale bytes of the disk.
      {{"-fe", "f.dat", "5000", "0"},
       small,
       PadLine("F.DAT", "end", 5000),
       small + std::string(3500, '\0')},
      {{"-fb", "f.dat", "5000", "0"},
       small,
       PadLine("F.DAT", "start", 5000),
       std::string(3500, '\0') + small},
      {{"-fe", "f.dat", "4000000", "0"},
       large,
       PadLine("F.DAT", "end", 4000000),
       large + std::string(4000000 - large.size(), '\0')},
      {{"-fe", "f.dat", "2000", "32"},
       small,
       PadLine("F.DAT", "end", 2000),
       small + std::string(500, ' ')},
      {{"-fb", "f.dat", "4000000", "255"},
       large,
       PadLine("F.DAT", "start", 4000000),
       std::string(4000000 - large.size(), '\xff') + large},
      {{"-fe", "f.dat", "3000", "7"},
       "",
       PadLine("F.DAT", "end", 3000),
       std::string(3000, '\x07')},
  };
}

// Every kind of switch, with and without an older backup to replace: the
// console text is exact, the file holds the new contents and the backup the
// old, and nothing else is left.
void FatFamilyTest::EverySwitchWorks() {
  bool older_backup = false;
  for (const Rewrite& rewrite : EverySwitch()) {
    older_backup = !older_backup;
    SCOPED_TRACE(Joined(rewrite.operands) +
                 (older_backup ? ", over an older backup" : ""));
    for (const std::string& name : Names()) fs::remove(At(name));
    Write("f.dat", rewrite.old_contents);
    if (older_backup) Write("f.BAK", "an older backup");
    const RunResult result = Run(rewrite.operands, Runner());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(AfterBanner(result), rewrite.console);
    EXPECT_EQ(result.errors, "");
    EXPECT_BYTES(Read("f.dat"), rewrite.new_contents);
    EXPECT_BYTES(Read("f.BAK"), rewrite.old_contents);
    EXPECT_EQ(Names(), (std::vector<std::string>{"f.BAK", "f.dat"}));
  }
}

// Killed after any step, a run leaves the old contents whole under the
// file's name or, between the two renames, under their working name; the
// same command run again finishes the job, or says where the old contents
// are and leaves them there.
void FatFamilyTest::AKillAtAnyStepIsRepairedByTheNextRun() {
  if (!FaultsAvailable()) {
    GTEST_SKIP() << "LENX_FAULTS does not name the fault library";
  }
  const std::string old_contents = SomeBytes(200000, 43);
  const std::string new_contents = old_contents.substr(0, 150000);
  const std::vector<std::string> cut = {"-ce", "f.dat", "150000"};
  const std::string left_unfinished =
      "lenx: f.dat: removed what a run that was stopped left unfinished\n";
  const std::string in_the_way =
      "lenx: f.dat: f.dat.lenx-old is in the way: a run that was stopped may "
      "have left the old contents there; rename it to f.BAK to keep them as "
      "the backup, or remove it\n";
  // What the file's name holds once lenx is killed.
  const std::string old_held = old_contents;
  const std::string nothing = "<f.dat is missing>";
  struct Case {
    const char* step;
    const std::string& name_holds;
    const char* old_contents_in;  // whole, whatever the name holds
    int retry_status;
    std::string retry_errors;
  } const cases[] = {
      // The file system makes no file without a name.
      {"create#1", old_held, "f.dat", 0, ""},
      // The new file under its working name, empty, written, durable; then
      // the old file durable too.
      {"create#2", old_held, "f.dat", 0, left_unfinished},
      {"pwrite#1", old_held, "f.dat", 0, left_unfinished},
      {"fsync#1", old_held, "f.dat", 0, left_unfinished},
      {"fsync#2", old_held, "f.dat", 0, left_unfinished},
      // The file system gives no file a second name.
      {"linkat#1", old_held, "f.dat", 0, left_unfinished},
      // The old contents renamed aside: the name holds nothing.
      {"renameat#1", nothing, "f.dat.lenx-old", 0,
       "lenx: f.dat: put back the old contents that a run stopped in its "
       "switch had moved aside\n"},
      // The new contents in: nothing tells the old ones from a user's file.
      {"renameat#2", new_contents, "f.dat.lenx-old", 1, in_the_way},
      // The old contents are the backup; the file is cut already.
      {"renameat#3", new_contents, "f.BAK", 2, ""},
      {"fsync#3", new_contents, "f.BAK", 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    for (const std::string& name : Names()) fs::remove(At(name));
    Write("f.dat", old_contents);
    Write("f.BAK", "an older backup");
    const RunResult killed =
        RunWith({"LENX_FAULT_AT=" + std::string(c.step) + "=signal:9"}, cut);
    EXPECT_EQ(killed.signal, SIGKILL);
    EXPECT_BYTES(Read("f.dat"), c.name_holds);
    EXPECT_BYTES(Read(c.old_contents_in), old_contents);

    const RunResult retry = Run(cut);
    EXPECT_EQ(retry.status, c.retry_status);
    EXPECT_EQ(retry.errors, c.retry_errors);
    EXPECT_BYTES(Read("f.dat"), new_contents);
    if (c.retry_status == 1) {
      // Nothing was touched; done as the reason says, the job is finished.
      EXPECT_EQ(AfterBanner(retry), "\r\n");
      EXPECT_EQ(Read("f.BAK"), "an older backup");
      fs::rename(At("f.dat.lenx-old"), At("f.BAK"));
    } else if (c.retry_status == 0) {
      EXPECT_EQ(AfterBanner(retry), CutLine("F.DAT", "end", 150000));
    }
    EXPECT_BYTES(Read("f.BAK"), old_contents);
    EXPECT_EQ(Names(), (std::vector<std::string>{"f.BAK", "f.dat"}));
  }
}

#define LENX_FAT_FAMILY_TESTS(Fixture)                         \
  TEST_F(Fixture, EverySwitchWorks) { EverySwitchWorks(); }    \
  TEST_F(Fixture, AKillAtAnyStepIsRepairedByTheNextRun) {      \
    AKillAtAnyStepIsRepairedByTheNextRun();                    \
  }

LENX_FAT_FAMILY_TESTS(ExfatFuseTest)
TEST_F(ExfatFuseForAUserTest, EverySwitchWorks) { EverySwitchWorks(); }
LENX_FAT_FAMILY_TESTS(FatFuseTest)
LENX_FAT_FAMILY_TESTS(VfatTest)

}  // namespace
}  // namespace lenx::testing
