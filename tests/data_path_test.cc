// End-to-end: how the bytes get from the old file to the new one. On Linux
// the kernel copies them where that is fastest (tmpfs, where these tests
// run when they can, and block-aligned copies on file systems that share
// extents), and reading and writing blocks takes over elsewhere and where it
// refuses; the fault library makes it refuse, fail, stop short or be
// interrupted, so that every route is run against the same cuts and pads.
// Holes in the old file, and a fill of zeros, stay holes.
// Whatever the route, a script must see exactly the same: the console bytes,
// the exit status, the file and its backup.
#include <gtest/gtest.h>
#ifdef __linux__
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace lenx::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Deterministic bytes that include every value, made eight at a time: the
// files here run to megabytes.
std::string ManyBytes(std::size_t size, unsigned seed) {
  std::mt19937_64 generator(seed);
  std::string bytes(size, '\0');
  for (std::size_t at = 0; at < size; at += 8) {
    const std::uint64_t word = generator();
    std::memcpy(&bytes[at], &word, std::min<std::size_t>(8, size - at));
  }
  return bytes;
}

// What a run prints after the banner when it starts the rewrite.
std::string ProgressLine(const std::string& switch_text,
                         const std::string& shown_name, long target) {
  const char* where = switch_text[2] == 'b' ? "start" : "end";
  return switch_text[1] == 'c' ? CutLine(shown_name, where, target)
                               : PadLine(shown_name, where, target);
}

// The new contents a switch makes of old.
std::string Rewritten(const std::string& switch_text, const std::string& old,
                      std::size_t target, char fill) {
  if (switch_text == "-cb") return old.substr(old.size() - target);
  if (switch_text == "-ce") return old.substr(0, target);
  const std::string padding(target - old.size(), fill);
  return switch_text == "-fb" ? padding + old : old + padding;
}

// A rewrite's operands: FILL only for a pad, as a cut would name it on
// standard error as an operand it ignores.
std::vector<std::string> RewriteOperands(const std::string& switch_text,
                                         const std::string& file,
                                         std::size_t target,
                                         const std::string& fill) {
  std::vector<std::string> operands = {switch_text, file,
                                       std::to_string(target)};
  if (switch_text[1] == 'f') operands.push_back(fill);
  return operands;
}

// Whether the directory is on tmpfs, where lenx has the kernel copy.
bool InMemory(const fs::path& directory) {
#ifdef __linux__
  struct statfs system;
  return statfs(directory.c_str(), &system) == 0 &&
         static_cast<unsigned long>(system.f_type) == TMPFS_MAGIC;
#else
  (void)directory;
  return false;
#endif
}

class DataPathTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    kernel_copies_ = InMemory(directory_);
  }

  // On tmpfs when there is one, so that the kernel's copy is the route.
  fs::path ScratchParent() const override {
    const fs::path memory = "/dev/shm";
    return InMemory(memory) ? memory : CliTest::ScratchParent();
  }

  bool kernel_copies_ = false;
};

struct TransferCase {
  const char* name;
  const char* switch_text;
  std::size_t old_length;
  std::size_t target;
  char fill;  // pads only
};

// Edges of the block that the copy and the fill use (1 MiB) and of one
// kernel call (64 MiB), and lengths on no edge at all.
const TransferCase kTransfers[] = {
    {"a cut to nothing copies nothing", "-ce", 10241, 0, 0},
    {"a round length", "-ce", 10241, 10240, 0},
    {"a round length and a byte", "-ce", 65537, 10241, 0},
    {"one byte", "-cb", 10241, 1, 0},
    {"an offset on no boundary", "-cb", 100000, 65537, 0},
    {"exactly one block", "-ce", kMiB + 1, kMiB, 0},
    {"one block and a byte, from an odd offset", "-cb", 2 * kMiB + 3, kMiB + 1,
     0},
    {"MiB from an odd offset", "-cb", 5 * kMiB + 3, 4 * kMiB + 1, 0},
    {"more than one kernel call, from an odd offset", "-cb", 64 * kMiB + 20000,
     64 * kMiB + 10241, 0},
    {"an empty file padded", "-fe", 0, 10240, '\xff'},
    {"a fill of one byte", "-fb", 10240, 10241, 7},
    {"a round length and a byte padded at the start", "-fb", 10241, 65537, 0},
    {"a fill of one block and a byte", "-fe", 5, kMiB + 6, 9},
    {"a fill of MiB before", "-fb", 65537, 3 * kMiB + 5, '\xff'},
    {"a fill of MiB after", "-fe", 3 * kMiB, 7 * kMiB + 1, ' '},
};

struct Route {
  const char* name;
  std::vector<std::string> faults;
};

const Route kRoutes[] = {
    {"the kernel copies", {}},
    // Calls that stop short, at odd lengths, make lenx loop and keep count.
    {"the kernel copies in short calls",
     {"LENX_FAULT_COPY_FILE_RANGE_MOST=4097"}},
    {"the kernel refuses, blocks copy", {"LENX_FAULT_COPY_FILE_RANGE=EXDEV"}},
};

TEST_F(DataPathTest, EveryRouteMakesTheSameFileAndBackup) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.name);
    if (!route.faults.empty() && !FaultsAvailable()) {
      GTEST_SKIP() << "no fault library on this host, so lenx cannot be made "
                      "to take another route";
    }
    for (const TransferCase& c : kTransfers) {
      SCOPED_TRACE(c.name);
      const std::string old = ManyBytes(c.old_length, 5);
      Write("data.bin", old);
      std::vector<std::string> operands = {c.switch_text, "data.bin",
                                           std::to_string(c.target)};
      if (c.switch_text[1] == 'f') {
        operands.push_back(std::to_string(static_cast<unsigned char>(c.fill)));
      }
      const RunResult result = RunWith(route.faults, operands);
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(AfterBanner(result), ProgressLine(c.switch_text, "DATA.BIN",
                                                  static_cast<long>(c.target)));
      EXPECT_EQ(result.errors, "");
      EXPECT_BYTES(Read("data.bin"),
                   Rewritten(c.switch_text, old, c.target, c.fill));
      EXPECT_BYTES(Read("data.BAK"), old);
      EXPECT_EQ(Names(), (std::vector<std::string>{"data.BAK", "data.bin"}));
      fs::remove(At("data.BAK"));
    }
  }
}

TEST_F(DataPathTest, EachRefusalOfTheKernelFallsBackToBlocks) {
  if (!FaultsAvailable()) GTEST_SKIP() << "no fault library on this host";
  const std::string old = ManyBytes(100000, 6);
  for (const char* refusal :
       {"EXDEV", "EINVAL", "EOPNOTSUPP", "ENOSYS", "EPERM"}) {
    for (const char* switch_text : {"-cb", "-fb"}) {
      SCOPED_TRACE(std::string(refusal) + " " + switch_text);
      Write("data.bin", old);
      fs::remove(At("data.BAK"));
      const std::size_t target = switch_text[1] == 'c' ? 65537 : 165537;
      const RunResult result =
          RunWith({std::string("LENX_FAULT_COPY_FILE_RANGE=") + refusal},
                  RewriteOperands(switch_text, "data.bin", target, "9"));
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(AfterBanner(result), ProgressLine(switch_text, "DATA.BIN",
                                                  static_cast<long>(target)));
      EXPECT_EQ(result.errors, "");
      EXPECT_BYTES(Read("data.bin"), Rewritten(switch_text, old, target, 9));
      EXPECT_BYTES(Read("data.BAK"), old);
    }
  }
}

TEST_F(DataPathTest, AKernelCopyThatEndsAtOnceIsLeftToTheBlocks) {
  if (!FaultsAvailable()) GTEST_SKIP() << "no fault library on this host";
  if (!kernel_copies_)
    GTEST_SKIP() << "no tmpfs, where lenx has the kernel copy";
  const std::string old = ManyBytes(100000, 15);
  for (const char* switch_text : {"-ce", "-cb", "-fe"}) {
    SCOPED_TRACE(switch_text);
    Write("data.bin", old);
    fs::remove(At("data.BAK"));
    const std::size_t target = switch_text[1] == 'c' ? 65537 : 165537;
    const RunResult result =
        RunWith({"LENX_FAULT_COPY_FILE_RANGE_ENDS=1"},
                RewriteOperands(switch_text, "data.bin", target, "9"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_BYTES(Read("data.bin"), Rewritten(switch_text, old, target, 9));
    EXPECT_BYTES(Read("data.BAK"), old);
  }
}

TEST_F(DataPathTest, AnInterruptedKernelCallIsRepeated) {
  if (!FaultsAvailable()) GTEST_SKIP() << "no fault library on this host";
  const std::string old = ManyBytes(100000, 7);
  for (const char* interrupted : {"EINTR", "EINTR@3"}) {
    SCOPED_TRACE(interrupted);
    Write("data.bin", old);
    fs::remove(At("data.BAK"));
    const RunResult result =
        RunWith({std::string("LENX_FAULT_COPY_FILE_RANGE=") + interrupted,
                 "LENX_FAULT_COPY_FILE_RANGE_MOST=10000"},
                {"-cb", "data.bin", "65537"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_BYTES(Read("data.bin"), old.substr(100000 - 65537));
    EXPECT_BYTES(Read("data.BAK"), old);
  }
}

#ifndef _WIN32
// The fault library, and the kernel copy it makes fail, are POSIX only.
TEST_F(DataPathTest, AKernelCopyThatFailsIsUndone) {
  if (!FaultsAvailable()) GTEST_SKIP() << "no fault library on this host";
  if (!kernel_copies_)
    GTEST_SKIP() << "no tmpfs, where lenx has the kernel copy";
  struct Case {
    const char* name;
    std::vector<std::string> faults;
    int error;  // what lenx reports on standard error
  } const cases[] = {
      {"an I/O error", {"LENX_FAULT_COPY_FILE_RANGE=EIO"}, EIO},
      {"a full disk", {"LENX_FAULT_COPY_FILE_RANGE=ENOSPC"}, ENOSPC},
      {"a full quota", {"LENX_FAULT_COPY_FILE_RANGE=EDQUOT"}, EDQUOT},
      {"a file too large", {"LENX_FAULT_COPY_FILE_RANGE=EFBIG"}, EFBIG},
      {"no memory", {"LENX_FAULT_COPY_FILE_RANGE=ENOMEM"}, ENOMEM},
      // Once bytes have moved, an error is never a reason to start over.
      {"an I/O error after the first call",
       {"LENX_FAULT_COPY_FILE_RANGE=EIO@2",
        "LENX_FAULT_COPY_FILE_RANGE_MOST=4096"},
       EIO},
      {"a refusal after the first call",
       {"LENX_FAULT_COPY_FILE_RANGE=EXDEV@3",
        "LENX_FAULT_COPY_FILE_RANGE_MOST=4096"},
       EXDEV},
  };
  const std::string old = ManyBytes(100000, 8);
  for (const Case& c : cases) {
    for (const char* switch_text : {"-ce", "-cb", "-fe", "-fb"}) {
      SCOPED_TRACE(std::string(c.name) + " " + switch_text);
      Write("data.bin", old);
      const long target = switch_text[1] == 'c' ? 50000 : 150000;
      const RunResult result = RunWith(
          c.faults, RewriteOperands(switch_text, "data.bin", target, "1"));
      EXPECT_EQ(result.status, 255);
      EXPECT_EQ(AfterBanner(result),
                ProgressLine(switch_text, "DATA.BIN", target) +
                    "\r\nUnable to write DATA.BIN; it keeps its old "
                    "contents.\r\n");
      EXPECT_EQ(result.errors, std::string("lenx: data.bin: ") +
                                   std::strerror(c.error) + "\n");
      EXPECT_BYTES(Read("data.bin"), old);
      EXPECT_EQ(Names(), (std::vector<std::string>{"data.bin"}));
    }
  }
}

TEST_F(DataPathTest, ABackupThatEndsEarlyIsAFailureOnEveryRoute) {
  if (!FaultsAvailable()) GTEST_SKIP() << "no fault library on this host";
  const std::string old = ManyBytes(100000, 9);
  for (const Route& route : kRoutes) {
    // Cut to nothing, the backup ends where the copy begins; cut to 5000 it
    // ends after the first bytes.
    for (const std::size_t left : {std::size_t{0}, std::size_t{5000}}) {
      for (const char* switch_text : {"-ce", "-cb", "-fe"}) {
        SCOPED_TRACE(std::string(route.name) + ", " + std::to_string(left) +
                     " left, " + switch_text);
        Write("data.bin", old);
        std::vector<std::string> faults = route.faults;
        // Cut short by another program just after lenx measured it.
        faults.push_back("LENX_FAULT_AT=create#1=before:truncate -s " +
                         std::to_string(left) + " data.bin");
        const long target = switch_text[1] == 'c' ? 50000 : 150000;
        const RunResult result = RunWith(
            faults, RewriteOperands(switch_text, "data.bin", target, "1"));
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(AfterBanner(result),
                  ProgressLine(switch_text, "DATA.BIN", target) +
                      "\r\nUnable to write DATA.BIN; it keeps its old "
                      "contents.\r\n");
        EXPECT_EQ(result.errors,
                  "lenx: data.bin: ended before the length measured at the "
                  "check\n");
        // The old contents are what the file held when lenx stopped.
        EXPECT_BYTES(Read("data.bin"), old.substr(0, left));
        EXPECT_EQ(Names(), (std::vector<std::string>{"data.bin"}));
      }
    }
  }
}

TEST_F(DataPathTest, ASignalBetweenKernelCallsUndoesTheRewrite) {
  if (!FaultsAvailable()) GTEST_SKIP() << "no fault library on this host";
  if (!kernel_copies_)
    GTEST_SKIP() << "no tmpfs, where lenx has the kernel copy";
  const std::string old = ManyBytes(100000, 10);
  for (const char* switch_text : {"-ce", "-fb"}) {
    SCOPED_TRACE(switch_text);
    Write("data.bin", old);
    const long target = switch_text[1] == 'c' ? 50000 : 150000;
    const RunResult result =
        RunWith({"LENX_FAULT_COPY_FILE_RANGE_MOST=4096",
                 "LENX_FAULT_COPY_FILE_RANGE_SIGNAL=" + std::to_string(SIGTERM),
                 // lenx must stop before a second call, which would fail.
                 "LENX_FAULT_COPY_FILE_RANGE=EIO@2"},
                RewriteOperands(switch_text, "data.bin", target, "1"));
    EXPECT_EQ(result.signal, SIGTERM);
    EXPECT_EQ(AfterBanner(result),
              ProgressLine(switch_text, "DATA.BIN", target) +
                  "\r\nUnable to write DATA.BIN; it keeps its old "
                  "contents.\r\n");
    EXPECT_EQ(result.errors, "lenx: data.bin: interrupted\n");
    EXPECT_BYTES(Read("data.bin"), old);
    EXPECT_EQ(Names(), (std::vector<std::string>{"data.bin"}));
  }
}
#endif  // !_WIN32

#ifndef _WIN32
// The bytes the file takes on its disk.
std::int64_t Allocated(const fs::path& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return -1;
  return static_cast<std::int64_t>(status.st_blocks) * 512;
}

// Writes bytes at offset in the file, making it longer when it is shorter.
void WriteAt(const fs::path& path, std::int64_t offset,
             const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset),
            static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// Holes in the old file are left unwritten in the new one, whichever way
// the bytes travel, and read back as the zeros they always were.
TEST_F(DataPathTest, HolesStayHoles) {
  const std::string data = ManyBytes(kMiB, 12);
  struct Case {
    const char* name;
    std::vector<std::string> operands;
    std::size_t keep_from;  // of the old file, for a cut
    std::size_t length;
  } const cases[] = {
      {"a cut at the end",
       {"-ce", "data.bin", std::to_string(40 * kMiB)},
       0,
       40 * kMiB},
      {"a cut at the start from an odd offset",
       {"-cb", "data.bin", std::to_string(40 * kMiB + 1)},
       24 * kMiB - 1,
       40 * kMiB + 1},
  };
  for (const Route& route : kRoutes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(route.name) + ", " + c.name);
      if (!route.faults.empty() && !FaultsAvailable()) continue;
      fs::remove(At("data.bin"));
      fs::remove(At("data.BAK"));
      // 1 MiB of data at 0, 20 MiB and 50 MiB, holes between, 64 MiB long.
      WriteAt(At("data.bin"), 0, data);
      WriteAt(At("data.bin"), 20 * kMiB, data);
      WriteAt(At("data.bin"), 50 * kMiB, data);
      fs::resize_file(At("data.bin"), 64 * kMiB);
      const std::string old = Read("data.bin");
      const RunResult result = RunWith(route.faults, c.operands);
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.errors, "");
      EXPECT_BYTES(Read("data.bin"), old.substr(c.keep_from, c.length));
      // At most the two MiB of data it holds, and a block each side.
      EXPECT_LE(Allocated(At("data.bin")), static_cast<std::int64_t>(3 * kMiB));
    }
  }
}

// A fill of zeros is a hole: the new file takes no room for it.
TEST_F(DataPathTest, AZeroFillIsAHole) {
  const std::string old = ManyBytes(kMiB, 13);
  for (const char* switch_text : {"-fe", "-fb"}) {
    SCOPED_TRACE(switch_text);
    Write("data.bin", old);
    fs::remove(At("data.BAK"));
    const std::size_t target = 65 * kMiB;
    const RunResult result =
        Run(RewriteOperands(switch_text, "data.bin", target, "0"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(AfterBanner(result),
              ProgressLine(switch_text, "DATA.BIN", static_cast<long>(target)));
    EXPECT_BYTES(Read("data.bin"), Rewritten(switch_text, old, target, 0));
    EXPECT_LE(Allocated(At("data.bin")), static_cast<std::int64_t>(2 * kMiB));
  }
}

// The kernel's copy where it is the fastest way (tmpfs); plain blocks where
// it would copy through a pipe (ext4 and the like). A kernel copy that
// would fail shows which route a run took.
TEST_F(DataPathTest, TheRouteFollowsTheFileSystem) {
  if (!FaultsAvailable()) GTEST_SKIP() << "no fault library on this host";
  const fs::path on_disk = MakeScratchDirectory("lenx-route-");
  ASSERT_FALSE(on_disk.empty());
  struct Place {
    fs::path directory;
    const char* name;
  } const places[] = {{directory_, "the test directory"},
                      {on_disk, "the system's temporary directory"}};
  const std::string old = ManyBytes(100000, 14);
  for (const Place& place : places) {
    SCOPED_TRACE(place.name);
    ASSERT_TRUE(WriteBytes(place.directory / "data.bin", old));
    RunOptions options;
    options.environment = WithFaults({"LENX_FAULT_COPY_FILE_RANGE=EIO"});
    const RunResult result =
        RunIn(place.directory, {"-ce", "data.bin", "50000"}, options);
    if (InMemory(place.directory)) {
      EXPECT_EQ(result.status, 255) << "the kernel's copy was not used";
      EXPECT_BYTES(ReadBytes(place.directory / "data.bin", "data.bin"), old);
    } else {
      // Neither XFS nor btrfs, where an aligned copy would share blocks.
      struct statfs system;
      ASSERT_EQ(statfs(place.directory.c_str(), &system), 0);
      if (system.f_type == XFS_SUPER_MAGIC ||
          system.f_type == BTRFS_SUPER_MAGIC) {
        continue;
      }
      EXPECT_EQ(result.status, 0) << "the kernel's copy was used";
      EXPECT_BYTES(ReadBytes(place.directory / "data.bin", "data.bin"),
                   old.substr(0, 50000));
    }
  }
  fs::remove_all(on_disk);
}
#endif  // !_WIN32

#ifdef __linux__
// How many bytes of the file lie in extents that it shares with another
// file, as the file system reports them (FIEMAP); -1 when it cannot say.
std::int64_t SharedBytes(const fs::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  constexpr unsigned kExtentsPerCall = 32;
  alignas(struct fiemap) char
      buffer[sizeof(struct fiemap) +
             kExtentsPerCall * sizeof(struct fiemap_extent)];
  auto* map = reinterpret_cast<struct fiemap*>(buffer);
  std::int64_t shared = 0;
  std::uint64_t start = 0;
  for (bool last = false; !last;) {
    std::memset(buffer, 0, sizeof buffer);
    map->fm_start = start;
    map->fm_length = FIEMAP_MAX_OFFSET - start;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = kExtentsPerCall;
    if (ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
      close(fd);
      return -1;
    }
    if (map->fm_mapped_extents == 0) break;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
      const struct fiemap_extent& extent = map->fm_extents[i];
      if (extent.fe_flags & FIEMAP_EXTENT_SHARED) {
        shared += static_cast<std::int64_t>(extent.fe_length);
      }
      last = (extent.fe_flags & FIEMAP_EXTENT_LAST) != 0;
      start = extent.fe_logical + extent.fe_length;
    }
  }
  close(fd);
  return shared;
}

// Fills of 0xFF of a few MiB, from and to lengths on no block boundary, long
// enough that lenx shares their blocks where the file system can.
struct SharedFillCase {
  const char* name;
  const char* switch_text;
  std::size_t old_length;
  std::size_t target;
};
const SharedFillCase kSharedFills[] = {
    {"after, from and to no block boundary", "-fe", 12345, 8 * kMiB + 4097},
    {"before, up to no block boundary", "-fb", 100001, 6 * kMiB + 333},
    {"after whole MiB, a byte past a MiB", "-fe", kMiB, 9 * kMiB + 1},
    {"before, whole blocks", "-fb", 4096, 7 * kMiB + 4096},
};

// Space in use on the file system that holds path once all is on its disk;
// -1 when it cannot say.
std::int64_t UsedBytes(const fs::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct statfs system;
  const bool known = syncfs(fd) == 0 && fstatfs(fd, &system) == 0;
  close(fd);
  if (!known) return -1;
  return static_cast<std::int64_t>(system.f_blocks - system.f_bfree) *
         static_cast<std::int64_t>(system.f_bsize);
}

// Where nothing shares blocks, the fill is written, at once or after a clone
// that was refused: the same bytes either way.
TEST_F(DataPathTest, ALongFillIsWrittenWhereBlocksAreNotShared) {
  for (const SharedFillCase& c : kSharedFills) {
    SCOPED_TRACE(c.name);
    const std::string old = ManyBytes(c.old_length, 21);
    Write("data.bin", old);
    fs::remove(At("data.BAK"));
    const RunResult result =
        Run({c.switch_text, "data.bin", std::to_string(c.target), "0xFF"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(AfterBanner(result), ProgressLine(c.switch_text, "DATA.BIN",
                                                static_cast<long>(c.target)));
    EXPECT_EQ(result.errors, "");
    EXPECT_BYTES(Read("data.bin"),
                 Rewritten(c.switch_text, old, c.target, '\xff'));
    EXPECT_BYTES(Read("data.BAK"), old);
  }
}

// A clone that fails, rather than is refused, fails the rewrite, whether it
// is the first or comes after others; on tmpfs the failure is the fault
// library's alone, the kernel never seeing the call.
TEST_F(DataPathTest, AFillWhoseSharingFailsIsUndone) {
  if (!FaultsAvailable()) GTEST_SKIP() << "no fault library on this host";
  struct Case {
    const char* fault;
    int error;
  } const cases[] = {
      {"clone#1=fail:EIO", EIO},
      {"clone#1=fail:ENOSPC", ENOSPC},
      {"clone#1=fail:EDQUOT", EDQUOT},
  };
  const std::string old = ManyBytes(12345, 22);
  for (const Case& c : cases) {
    for (const char* switch_text : {"-fe", "-fb"}) {
      SCOPED_TRACE(std::string(c.fault) + " " + switch_text);
      Write("data.bin", old);
      const long target = 5 * kMiB + 7;
      const RunResult result =
          RunWith({std::string("LENX_FAULT_AT=") + c.fault},
                  {switch_text, "data.bin", std::to_string(target), "255"});
      EXPECT_EQ(result.status, 255);
      EXPECT_EQ(AfterBanner(result),
                ProgressLine(switch_text, "DATA.BIN", target) +
                    "\r\nUnable to write DATA.BIN; it keeps its old "
                    "contents.\r\n");
      EXPECT_EQ(result.errors, std::string("lenx: data.bin: ") +
                                   std::strerror(c.error) + "\n");
      EXPECT_BYTES(Read("data.bin"), old);
      EXPECT_EQ(Names(), (std::vector<std::string>{"data.bin"}));
    }
  }
}

// A clone that finds the disk full makes room as a write does, by removing
// the older backup, and is made again; the fill comes out whole.
TEST_F(DataPathTest, AFillWhoseSharingFindsNoRoomMakesRoomOnce) {
  if (!FaultsAvailable()) GTEST_SKIP() << "no fault library on this host";
  const std::string old = ManyBytes(12345, 25);
  for (const char* switch_text : {"-fe", "-fb"}) {
    SCOPED_TRACE(switch_text);
    Write("data.bin", old);
    Write("data.BAK", "an older backup");
    const long target = 5 * kMiB + 7;
    // On tmpfs the kernel refuses the clone made again; elsewhere it shares.
    const RunResult result =
        RunWith({"LENX_FAULT_AT=clone#1=fail:ENOSPC"},
                {switch_text, "data.bin", std::to_string(target), "255"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(AfterBanner(result),
              ProgressLine(switch_text, "DATA.BIN", target));
    EXPECT_EQ(result.errors,
              "lenx: data.bin: removed the older backup data.BAK to make room "
              "for the new contents\n");
    EXPECT_BYTES(Read("data.bin"), Rewritten(switch_text, old, target, '\xff'));
    EXPECT_BYTES(Read("data.BAK"), old);
    EXPECT_EQ(Names(), (std::vector<std::string>{"data.BAK", "data.bin"}));
  }
}

// A small XFS of its own, made with reflink as Debian's mkfs.xfs makes it,
// where the kernel's copy shares blocks instead of copying them.
class SharedExtentsTest : public DataPathTest {
 protected:
  void SetUp() override {
    DataPathTest::SetUp();
    if (!RunningAsRoot()) GTEST_SKIP() << "mounting a file system needs root";
    if (std::system("command -v mkfs.xfs >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "no mkfs.xfs here (Debian's package xfsprogs)";
    }
    // The smallest XFS that mkfs.xfs makes; sparse, so it costs no space.
    std::ofstream(At("xfs.img")).close();
    fs::resize_file(At("xfs.img"), 300 * kMiB);
    const std::string make = "mkfs.xfs -q -m reflink=1 '" +
                             At("xfs.img").string() + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
      GTEST_SKIP() << "mkfs.xfs cannot make a file system with reflink here";
    }
    fs::create_directory(At("xfs"));
    const std::string mount = "mount -o loop '" + At("xfs.img").string() +
                              "' '" + At("xfs").string() + "' 2>/dev/null";
    if (std::system(mount.c_str()) != 0) {
      GTEST_SKIP() << "cannot mount a loop device here";
    }
    mounted_ = true;
  }

  void TearDown() override {
    if (mounted_) {
      const std::string unmount = "umount '" + At("xfs").string() + "'";
      EXPECT_EQ(std::system(unmount.c_str()), 0);
    }
    DataPathTest::TearDown();
  }

  bool mounted_ = false;
};

TEST_F(SharedExtentsTest, CopiesFromBlockBoundariesShareTheBlocks) {
  struct Case {
    const char* name;
    const char* switch_text;
    std::size_t old_length;
    std::size_t target;
    // Bytes of the new file that must be shared with the backup: the copied
    // part, less the partial block at its end.
    std::int64_t shared_at_least;
  } const cases[] = {
      {"a cut at the end", "-ce", 2 * kMiB + 123, kMiB + 7, kMiB},
      {"a cut at the start from a block edge", "-cb", 2 * kMiB + 4096, 2 * kMiB,
       2 * kMiB},
      // Shares nothing, but must be just as right.
      {"a cut at the start from no block edge", "-cb", 2 * kMiB + 100, kMiB + 7,
       0},
      {"a pad at the end", "-fe", kMiB + 5, 3 * kMiB, kMiB},
      {"a pad of whole blocks at the start", "-fb", kMiB, kMiB + 65536, kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string old = ManyBytes(c.old_length, 11);
    Write("xfs/data.bin", old);
    fs::remove(At("xfs/data.BAK"));
    const std::vector<std::string> operands =
        RewriteOperands(c.switch_text, "xfs/data.bin", c.target, "255");
    const RunResult result = Run(operands);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(AfterBanner(result), ProgressLine(c.switch_text, "XFS/DATA.BIN",
                                                static_cast<long>(c.target)));
    EXPECT_EQ(result.errors, "");
    EXPECT_BYTES(Read("xfs/data.bin"),
                 Rewritten(c.switch_text, old, c.target, '\xff'));
    EXPECT_BYTES(Read("xfs/data.BAK"), old);
    EXPECT_GE(SharedBytes(At("xfs/data.bin")), c.shared_at_least);
    EXPECT_GE(SharedBytes(At("xfs/data.BAK")), c.shared_at_least);
  }
}
// On this XFS a long fill takes about one block of fill on the disk (the
// buffer lenx writes it from), however long it is: the rest shares it.
TEST_F(SharedExtentsTest, ALongFillSharesOneBlockOfFill) {
  for (const SharedFillCase& c : kSharedFills) {
    SCOPED_TRACE(c.name);
    const std::string old = ManyBytes(c.old_length, 23);
    Write("xfs/data.bin", old);
    fs::remove(At("xfs/data.BAK"));
    const std::int64_t before = UsedBytes(At("xfs"));
    ASSERT_GE(before, 0);
    const RunResult result =
        Run({c.switch_text, "xfs/data.bin", std::to_string(c.target), "0xFF"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(AfterBanner(result), ProgressLine(c.switch_text, "XFS/DATA.BIN",
                                                static_cast<long>(c.target)));
    EXPECT_EQ(result.errors, "");
    EXPECT_BYTES(Read("xfs/data.bin"),
                 Rewritten(c.switch_text, old, c.target, '\xff'));
    EXPECT_BYTES(Read("xfs/data.BAK"), old);
    const auto fill = static_cast<std::int64_t>(c.target - c.old_length);
    // The old contents, written or shared, one MiB of fill and the parts of
    // blocks at its ends, with room for the file system's own records;
    // written out, the fill alone would take 5 MiB or more.
    const std::int64_t added = UsedBytes(At("xfs")) - before;
    EXPECT_LE(added,
              static_cast<std::int64_t>(c.old_length + kMiB + 256 * 1024));
    // All the fill but the parts of blocks at its ends is shared.
    EXPECT_GE(SharedBytes(At("xfs/data.bin")), fill - 2 * 4096);
  }
}

// Refused at the first clone or at a later one, the sharing gives way to
// writes from there, and the bytes are the same; a clone that fails after
// others shared undoes the rewrite.
TEST_F(SharedExtentsTest, AFillWhoseSharingIsRefusedOrFailsLaterIsRight) {
  if (!FaultsAvailable()) GTEST_SKIP() << "no fault library on this host";
  struct Case {
    const char* fault;
    int error;  // 0: the rewrite succeeds
  } const cases[] = {
      {"clone#1=fail:EOPNOTSUPP", 0},  {"clone#1=fail:EINVAL", 0},
      {"clone#2=fail:EXDEV", 0},       {"clone#3=fail:EPERM", 0},
      {"clone#2=fail:ENOSPC", ENOSPC}, {"clone#3=fail:EIO", EIO},
  };
  const std::string old = ManyBytes(12345, 24);
  for (const Case& c : cases) {
    for (const char* switch_text : {"-fe", "-fb"}) {
      SCOPED_TRACE(std::string(c.fault) + " " + switch_text);
      Write("xfs/data.bin", old);
      fs::remove(At("xfs/data.BAK"));
      const long target = 9 * kMiB + 5;
      const RunResult result =
          RunWith({std::string("LENX_FAULT_AT=") + c.fault},
                  {switch_text, "xfs/data.bin", std::to_string(target), "255"});
      if (c.error == 0) {
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.errors, "");
        EXPECT_BYTES(Read("xfs/data.bin"),
                     Rewritten(switch_text, old, target, '\xff'));
        EXPECT_BYTES(Read("xfs/data.BAK"), old);
      } else {
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.errors, std::string("lenx: xfs/data.bin: ") +
                                     std::strerror(c.error) + "\n");
        EXPECT_BYTES(Read("xfs/data.bin"), old);
        EXPECT_EQ(Names("xfs"), (std::vector<std::string>{"data.bin"}));
      }
    }
  }
}
// Lengths past 4 GiB are lengths like any other: a sparse file of more than
// 4 GiB cut to more than 4 GiB, which on this XFS shares its blocks rather
// than writing gigabytes of zeros. Both cuts start on a block boundary.
TEST_F(SharedExtentsTest, AFileOverFourGigabytesIsCutToOverFourGigabytes) {
  constexpr std::int64_t kFourGiB = std::int64_t{1} << 32;
  constexpr std::int64_t kOld = kFourGiB + 3 * 4096;
  constexpr std::int64_t kKept = kFourGiB + 4096;
  // Marks at the start, just past 4 GiB, and at the end; holes between.
  const struct {
    std::int64_t at;
    const char* mark;
  } marks[] = {{0, "HEAD"}, {kFourGiB, "FOUR"}, {kOld - 4, "TAIL"}};
  struct Case {
    const char* switch_text;
    std::int64_t skipped;  // bytes dropped from the start
  } const cases[] = {{"-ce", 0}, {"-cb", kOld - kKept}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.switch_text);
    fs::remove(At("xfs/big.BAK"));
    {
      std::ofstream file(At("xfs/big.img"), std::ios::binary | std::ios::trunc);
    }
    fs::resize_file(At("xfs/big.img"), static_cast<std::uintmax_t>(kOld));
    {
      std::fstream file(At("xfs/big.img"),
                        std::ios::binary | std::ios::in | std::ios::out);
      for (const auto& m : marks) file.seekp(m.at).write(m.mark, 4);
    }
    const RunResult result =
        Run({c.switch_text, "xfs/big.img", std::to_string(kKept)});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(AfterBanner(result), ProgressLine(c.switch_text, "XFS/BIG.IMG",
                                                static_cast<long>(kKept)));
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(fs::file_size(At("xfs/big.img")),
              static_cast<std::uintmax_t>(kKept));
    EXPECT_EQ(fs::file_size(At("xfs/big.BAK")),
              static_cast<std::uintmax_t>(kOld));
    // Each mark that was kept is where the cut puts it, and no other.
    std::ifstream file(At("xfs/big.img"), std::ios::binary);
    for (const auto& m : marks) {
      const std::int64_t at = m.at - c.skipped;
      if (at < 0 || at + 4 > kKept) continue;
      SCOPED_TRACE(m.mark);
      char found[4] = {};
      file.seekg(at).read(found, 4);
      EXPECT_EQ(std::string(found, 4), m.mark);
    }
  }
}
#endif  // __linux__

}  // namespace
}  // namespace lenx::testing
