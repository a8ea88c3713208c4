// End-to-end: what the new file keeps of the old one besides its bytes
// (permission bits, owner and group, set-ID bits, access lists, extended
// attributes, capabilities), and the permissions that refuse a run.
// Windows's read-only and hidden attributes are windows_cli_test.cc's.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace lenx::testing {
namespace {

namespace fs = std::filesystem;

class PermissionTest : public CliTest {};

// ------------------------------------------------------------ permission bits

TEST_F(PermissionTest, PermissionsAreHonoured) {
  if (kOnWindows) {
    GTEST_SKIP() << "POSIX permission bits and another user; "
                    "ReadOnlyFilesAreRefusedAndAttributesKept covers Windows";
  }
  if (!RunningAsRoot()) {
    GTEST_SKIP() << "needs root, to make files that another user may not "
                    "change and run lenx as that user";
  }
  // A file the user may not write is refused before anything happens.
  Write("locked.txt", "0123456789");
#ifndef _WIN32
  ASSERT_EQ(chown(At("locked.txt").c_str(), 65534, 65534), 0);
#endif
  fs::permissions(At("locked.txt"), fs::perms::owner_read |
                                        fs::perms::group_read |
                                        fs::perms::others_read);
  RunResult result = Run({"-cb", "locked.txt", "3"}, RunAs::kUnprivileged);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(AfterBanner(result), "\r\n");
  EXPECT_EQ(result.errors, "lenx: locked.txt: Permission denied\n");
  EXPECT_EQ(Read("locked.txt"), "0123456789");

  // A writable file in a directory the user may not change cannot be backed
  // up, so it is left alone.
  fs::create_directory(At("fixed"));
  Write("fixed/data.txt", "0123456789");
#ifndef _WIN32
  ASSERT_EQ(chown(At("fixed/data.txt").c_str(), 65534, 65534), 0);
#endif
  fs::permissions(At("fixed"), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec |
                                   fs::perms::others_read |
                                   fs::perms::others_exec);
  result = Run({"-cb", "fixed/data.txt", "3"}, RunAs::kUnprivileged);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(AfterBanner(result),
            "\r\n\r\nUnable to rename FIXED/DATA.TXT to FIXED/DATA.BAK");
  EXPECT_EQ(result.errors, "lenx: fixed/data.txt: Permission denied\n");
  EXPECT_EQ(Read("fixed/data.txt"), "0123456789");
  EXPECT_FALSE(Exists("fixed/data.BAK"));
}

TEST_F(PermissionTest, PermissionBitsAreKeptExactly) {
  if (kOnWindows) {
    GTEST_SKIP() << "POSIX permission bits; "
                    "ReadOnlyFilesAreRefusedAndAttributesKept covers Windows";
  }
  for (const fs::perms bits :
       {fs::perms::owner_read | fs::perms::owner_write,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
        fs::perms::all,
        // The bits beside them too: a set-group-ID program stays one.
        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
            fs::perms::set_gid,
        fs::perms::all | fs::perms::set_uid,
        fs::perms::owner_read | fs::perms::owner_write |
            fs::perms::sticky_bit}) {
    SCOPED_TRACE(static_cast<int>(bits));
    Write("private.txt", "0123456789");
    fs::permissions(At("private.txt"), bits);
    EXPECT_EQ(Run({"-ce", "private.txt", "4"}).status, 0);
    EXPECT_EQ(Read("private.txt"), "0123");
    EXPECT_EQ(fs::status(At("private.txt")).permissions(), bits);
  }
}

#ifndef _WIN32
// ------------------------------------------------------------ POSIX only

// The command's standard output, or "" when it could not be run.
std::string OutputOf(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char block[4096];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, pipe)) > 0) {
      output.append(block, got);
    }
    if (pclose(pipe) != 0) output.clear();
  }
  return output;
}

TEST_F(PermissionTest, RootKeepsTheOwnerAndGroup) {
  if (!RunningAsRoot()) {
    GTEST_SKIP() << "only root may give the new file to another owner";
  }
  Write("app.log", "0123456789");
  ASSERT_EQ(chown(At("app.log").c_str(), 65534, 65534), 0);
  fs::permissions(At("app.log"), fs::perms::owner_read |
                                     fs::perms::owner_write |
                                     fs::perms::group_read);
  EXPECT_EQ(Run({"-cb", "app.log", "4"}).status, 0);
  EXPECT_EQ(Read("app.log"), "6789");
  struct stat status {};
  ASSERT_EQ(stat(At("app.log").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 65534u);
  EXPECT_EQ(status.st_gid, 65534u);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  // And its owner can go on using it.
  EXPECT_EQ(Run({"-cb", "app.log", "2"}, RunAs::kUnprivileged).status, 0);
  EXPECT_EQ(Read("app.log"), "89");
}

// The new file must keep the old one's owner and group, which only root can
// give away: anyone but the owner is refused before anything changes, and so
// is the owner where the file's group is not one of theirs. The set-ID bits
// of a program therefore never go with an owner or a group of another's.
TEST_F(PermissionTest, AnotherUsersFileOrGroupIsRefused) {
  if (!RunningAsRoot()) {
    GTEST_SKIP() << "needs root, to give a file to another user or group "
                    "and run lenx as a user";
  }
  struct Case {
    const char* what;
    uid_t owner;
    gid_t group;
    const char* reason;
  } const cases[] = {
      {"another user's program", 0, 0,
       "belongs to another user (0); only its owner or root can rewrite it"},
      {"own program of root's group", 65534, 0,
       "belongs to group 0, which this user is not in; only root can rewrite "
       "it and keep its group"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : Names()) fs::remove(At(name));
    Write("tool", "#!/bin/sh\nexit 0\n");
    Write("tool.BAK", "older");
    ASSERT_EQ(chown(At("tool").c_str(), c.owner, c.group), 0);
    // Others may write it, so that only the owner rule stands in the way.
    fs::permissions(At("tool"), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec |
                                    fs::perms::others_all | fs::perms::set_uid |
                                    fs::perms::set_gid);
    const std::uint64_t before = FileIdOf(At("tool"));
    const RunResult result =
        Run({"-fe", "tool", "20", "10"}, RunAs::kUnprivileged);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(AfterBanner(result), "\r\n");
    EXPECT_EQ(result.errors, std::string("lenx: tool: ") + c.reason + "\n");
    EXPECT_EQ(Read("tool"), "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(FileIdOf(At("tool")), before);
    EXPECT_EQ(Read("tool.BAK"), "older");
    EXPECT_EQ(Names(), (std::vector<std::string>{"tool", "tool.BAK"}));
  }
}

TEST_F(PermissionTest, AccessListsAndExtendedAttributesAreKept) {
  Write("data.bin", "0123456789");
  const std::string file = At("data.bin").string();
  if (setxattr(file.c_str(), "user.origin", "lab 7", 5, 0) != 0) {
    GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
  }
  const bool root = RunningAsRoot();
  if (root) {
    ASSERT_EQ(setxattr(file.c_str(), "trusted.kept", "t", 1, 0), 0);
  }
  // Read and write for one user alone, nothing for the group: a new file
  // with plain permission bits would let the group in, or lock the user out.
  const bool acl = std::system(("setfacl -m u:65534:rw,g::-,m::rw,o::- '" +
                                file + "' 2>/dev/null")
                                   .c_str()) == 0;
  const std::string acl_before =
      acl ? OutputOf("getfacl -cpn '" + file + "'") : "";
  const RunResult result = Run({"-ce", "data.bin", "4"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(Read("data.bin"), "0123");
  char value[16] = {};
  EXPECT_EQ(getxattr(file.c_str(), "user.origin", value, sizeof value), 5);
  EXPECT_STREQ(value, "lab 7");
  if (root) {
    EXPECT_EQ(getxattr(file.c_str(), "trusted.kept", value, sizeof value), 1);
  }
  if (!acl) {
    GTEST_SKIP() << "setfacl is not installed; the attributes were kept";
  }
  EXPECT_EQ(OutputOf("getfacl -cpn '" + file + "'"), acl_before);
  EXPECT_NE(acl_before.find("user:65534:rw-"), std::string::npos) << acl_before;
}

TEST_F(PermissionTest, CapabilitiesAreKeptOrTheFileIsRefused) {
  if (!RunningAsRoot()) GTEST_SKIP() << "only root sets capabilities";
  Write("tool.bin", "0123456789");
  const std::string file = At("tool.bin").string();
  ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
  // cap_net_raw in the permitted set (revision 2 of the attribute); after
  // the change of owner, which clears capabilities.
  const std::uint32_t capability[5] = {0x02000000, 1u << 13, 0, 0, 0};
  ASSERT_EQ(setxattr(file.c_str(), "security.capability", capability,
                     sizeof capability, 0),
            0)
      << std::strerror(errno);
  // Someone who may rewrite the file but not give it capabilities.
  RunResult result = Run({"-ce", "tool.bin", "4"}, RunAs::kUnprivileged);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(AfterBanner(result), "\r\n");
  EXPECT_EQ(result.errors,
            "lenx: tool.bin: has file capabilities, which the new file cannot "
            "keep without CAP_SETFCAP\n");
  EXPECT_EQ(Read("tool.bin"), "0123456789");

  result = Run({"-ce", "tool.bin", "4"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(Read("tool.bin"), "0123");
  std::uint32_t kept[5] = {};
  EXPECT_EQ(getxattr(file.c_str(), "security.capability", kept, sizeof kept),
            static_cast<ssize_t>(sizeof capability));
  EXPECT_EQ(std::memcmp(kept, capability, sizeof kept), 0);
}

// Sets or clears one of the file attributes that only root may change; false
// where the file system has no such attribute.
bool SetAttribute(const fs::path& file, int attribute, bool on) {
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int attributes = 0;
  bool set = ioctl(fd, FS_IOC_GETFLAGS, &attributes) == 0;
  if (set) {
    attributes = on ? attributes | attribute : attributes & ~attribute;
    set = ioctl(fd, FS_IOC_SETFLAGS, &attributes) == 0;
  }
  (void)close(fd);
  return set;
}

TEST_F(PermissionTest, AFileNoOneMayRewriteIsRefusedAtTheCheck) {
  if (!RunningAsRoot()) {
    GTEST_SKIP() << "only root makes files append-only or immutable";
  }
  struct Case {
    const char* what;
    int attribute;
    const char* reason;
  } const cases[] = {
      // It could be neither opened to be rewritten nor given a second name.
      {"append-only", FS_APPEND_FL, "is append-only"},
      {"immutable", FS_IMMUTABLE_FL, "Operation not permitted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("kept.log", "0123456789");
    if (!SetAttribute(At("kept.log"), c.attribute, true)) {
      GTEST_SKIP() << "this file system has no " << c.what << " files";
    }
    const RunResult result = Run({"-ce", "kept.log", "4"});
    // Cleared first, or the scratch directory could not be removed.
    ASSERT_TRUE(SetAttribute(At("kept.log"), c.attribute, false));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(AfterBanner(result), "\r\n");
    EXPECT_EQ(result.errors, std::string("lenx: kept.log: ") + c.reason + "\n");
    EXPECT_EQ(Read("kept.log"), "0123456789");
    EXPECT_EQ(Names(), std::vector<std::string>{"kept.log"});
  }
}

TEST_F(PermissionTest,
       ASharedDirectoryRefusesAtTheCheckWhatItWouldAtTheSwitch) {
  if (!RunningAsRoot()) {
    GTEST_SKIP() << "needs root, to give the directory, the file and its "
                    "older backup to different users and run lenx as one";
  }
  constexpr uid_t kRoot = 0;
  constexpr uid_t kUser = 65534;  // whom RunAs::kUnprivileged runs as
  constexpr int kNone = -1;
  enum class Runner { kUser, kRoot, kRootWithoutFowner };
  const std::string refused = "\r\n" + RenameFailedLine("A.LOG", "A.BAK");
  // Refused as a file that cannot be opened, before anything is looked at:
  // the new file could not be given the old one's owner.
  static constexpr const char* kAnotherOwner =
      "lenx: a.log: belongs to another user (0); only its owner or root can "
      "rewrite it\n";
  struct Case {
    const char* what;
    uid_t directory_owner;
    fs::perms directory_mode;
    uid_t file_owner;
    int backup_owner;  // or kNone for no older backup
    Runner runner;
    // What the run says on standard error; "" for a run that works.
    const char* errors;
  } const cases[] = {
      {"another's file", kRoot, fs::perms::all | fs::perms::sticky_bit, kRoot,
       kNone, Runner::kUser, kAnotherOwner},
      {"another's file, own older backup", kRoot,
       fs::perms::all | fs::perms::sticky_bit, kRoot, kUser, Runner::kUser,
       kAnotherOwner},
      {"own file, another's older backup", kRoot,
       fs::perms::all | fs::perms::sticky_bit, kUser, kRoot, Runner::kUser,
       "lenx: a.BAK: Operation not permitted\n"},
      {"another's file and older backup", kRoot,
       fs::perms::all | fs::perms::sticky_bit, kRoot, kRoot, Runner::kUser,
       kAnotherOwner},
      {"own file and older backup", kRoot,
       fs::perms::all | fs::perms::sticky_bit, kUser, kUser, Runner::kUser, ""},
      {"own directory, own file", kUser, fs::perms::all | fs::perms::sticky_bit,
       kUser, kRoot, Runner::kUser, ""},
      {"own directory, another's file", kUser,
       fs::perms::all | fs::perms::sticky_bit, kRoot, kRoot, Runner::kUser,
       kAnotherOwner},
      {"no sticky bit, own file", kRoot, fs::perms::all, kUser, kRoot,
       Runner::kUser, ""},
      {"no sticky bit, another's file", kRoot, fs::perms::all, kRoot, kRoot,
       Runner::kUser, kAnotherOwner},
      {"root", kUser, fs::perms::all | fs::perms::sticky_bit, kUser, kUser,
       Runner::kRoot, ""},
      // Root by its user id, but without the capability the system asks for.
      {"root without CAP_FOWNER", kUser, fs::perms::all | fs::perms::sticky_bit,
       kUser, kNone, Runner::kRootWithoutFowner,
       "lenx: a.log: Operation not permitted\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(At("shared"));
    fs::create_directory(At("shared"));
    Write("shared/a.log", "0123456789");
    fs::permissions(At("shared/a.log"), fs::perms::all);
    ASSERT_EQ(chown(At("shared/a.log").c_str(), c.file_owner, c.file_owner), 0);
    std::vector<std::string> names_before = {"a.log"};
    if (c.backup_owner != kNone) {
      Write("shared/a.BAK", "older");
      fs::permissions(At("shared/a.BAK"), fs::perms::all);
      ASSERT_EQ(
          chown(At("shared/a.BAK").c_str(), c.backup_owner, c.backup_owner), 0);
      names_before = {"a.BAK", "a.log"};
    }
    ASSERT_EQ(chown(At("shared").c_str(), c.directory_owner, c.directory_owner),
              0);
    fs::permissions(At("shared"), c.directory_mode);
    const std::uint64_t file_before = FileIdOf(At("shared/a.log"));

    RunResult result;
    if (c.runner == Runner::kRootWithoutFowner) {
      // Dropped from the bounding set, it is not among root's capabilities
      // once lenx starts.
      result = RunScript(At("shared").string(),
                         "exec setpriv --bounding-set=-fowner "
                         "\"$LENX_BINARY\" -ce a.log 4");
    } else {
      RunOptions options;
      if (c.runner == Runner::kUser) options.run_as = RunAs::kUnprivileged;
      result = RunIn(At("shared"), {"-ce", "a.log", "4"}, options);
    }
    EXPECT_EQ(result.errors, c.errors);
    if (std::string(c.errors).empty()) {
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(AfterBanner(result), CutLine("A.LOG", "end", 4));
      EXPECT_EQ(Read("shared/a.log"), "0123");
      EXPECT_EQ(Read("shared/a.BAK"), "0123456789");
      EXPECT_EQ(Names("shared"), (std::vector<std::string>{"a.BAK", "a.log"}));
    } else {
      // Refused before anything was made: no copy, nothing left behind.
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(AfterBanner(result),
                c.errors == kAnotherOwner ? "\r\n" : refused);
      EXPECT_EQ(Read("shared/a.log"), "0123456789");
      EXPECT_EQ(FileIdOf(At("shared/a.log")), file_before);
      if (c.backup_owner != kNone) {
        EXPECT_EQ(Read("shared/a.BAK"), "older");
      }
      EXPECT_EQ(Names("shared"), names_before);
    }
  }
}

RunOptions UnprivilegedRun() {
  RunOptions options;
  options.run_as = RunAs::kUnprivileged;
  return options;
}

// What a stopped run seems to have left beside another user's file is not
// this user's to finish or remove: the run is refused before it looks.
TEST_F(PermissionTest, ANonOwnerTouchesNoLeftover) {
  if (!RunningAsRoot()) {
    GTEST_SKIP() << "needs root, to leave a stopped run's names beside a "
                    "file of root's in a shared directory";
  }
  fs::create_directory(At("shared"));
  Write("shared/a.log", "0123456789");
  fs::permissions(At("shared/a.log"), fs::perms::all);
  fs::create_hard_link(At("shared/a.log"), At("shared/a.log.lenx-old"));
  Write("shared/a.log.lenx-new", "0123");
  fs::permissions(At("shared"), fs::perms::all | fs::perms::sticky_bit);
  const RunResult result =
      RunIn(At("shared"), {"-ce", "a.log", "4"}, UnprivilegedRun());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(AfterBanner(result), "\r\n");
  EXPECT_EQ(result.errors,
            "lenx: a.log: belongs to another user (0); only its owner or root "
            "can rewrite it\n");
  EXPECT_EQ(Read("shared/a.log"), "0123456789");
  EXPECT_EQ(Read("shared/a.log.lenx-new"), "0123");
  EXPECT_EQ(Names("shared"), (std::vector<std::string>{
                                 "a.log", "a.log.lenx-new", "a.log.lenx-old"}));
}

#endif  // !_WIN32

}  // namespace
}  // namespace lenx::testing
