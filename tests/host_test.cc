#include "host.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max, not the macros
#endif
#include <windows.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "test_files.h"

namespace lenx {
namespace {

// start is the index at which the last component begins. It equals the path's length when the path
// ends in a separator: "logs/" gives 5, an empty name.
struct NameStartCase {
  const char* path;
  std::size_t start;
};

// The expected index is one past the last separator, or 0 without one. In the server path that is
// 2 backslashes + 6 for "server" + 1 + 5 for "share" + 1 = 15, counted after the C++ escapes are
// resolved.
TEST(FileNameStart, FollowsTheLastSeparatorOfThisHost) {
  const NameStartCase cases[] = {
      {"mylog.log", 0},
      {"", 0},
      {"logs/mylog.log", 5},
      {"/mylog", 1},
      {"logs/", 5},
      {"a/b/c", 4},
#ifdef _WIN32
      {"logs\\mylog.log", 5},
      {"a/b\\c", 4},
      {"a\\b/c", 4},
      {"\\\\server\\share\\mylog", 15},
      // A drive without a directory: the name follows the colon.
      {"C:mylog", 2},
      {"c:\\mylog", 3},
      {"C:", 2},
      // Only a drive letter makes a colon a separator.
      {"1:mylog", 0},
      {"mylog.log:stream", 0},
#else
      // Only '/' separates directories here; the rest is part of a name.
      {"logs\\mylog.log", 0},
      {"C:mylog", 0},
#endif
  };
  for (const NameStartCase& c : cases) {
    // The cases share one expectation, so the trace tells which path failed. PrintToString puts
    // the text in quotes, which keeps the empty path visible.
    SCOPED_TRACE(::testing::PrintToString(c.path));
    EXPECT_EQ(FileNameStart(c.path), c.start);
  }
}

namespace fs = std::filesystem;

// Reads the file in binary mode, so that Windows translates no line ends. A file that can't be
// opened gives "<missing>", which a comparison can tell from an empty file.
std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces what the file held. The stream is a temporary and closes at the end of the statement,
// so the bytes are written out before the test goes on.
void Make(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// place_ is reached for file.txt before that file exists. Tests create the file when they need it
// and use the same place for other names in the directory.
class PlaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = fs::temp_directory_path() /
                 ("lenx-host-test-" + std::to_string(std::random_device()()));
    // create_directory returns false for a directory that already exists, so a repeated random
    // number stops the test instead of letting two runs share files.
    ASSERT_TRUE(fs::create_directory(directory_));
    std::vector<std::uint32_t> link_owners;
    std::string reason;
    ASSERT_TRUE(ReachPlace((directory_ / "file.txt").string(), &place_,
                           &link_owners, &reason))
        << reason;
    EXPECT_TRUE(link_owners.empty());
    EXPECT_EQ(place_.name, "file.txt");
  }
  // GoogleTest calls this even when an assertion in SetUp has failed, so the place may not have
  // been reached and its handle has to be checked.
  void TearDown() override {
    // Windows keeps a directory that is held open from being removed.
    if (place_.directory != kNoHandle) (void)Close(place_.directory, nullptr);
    fs::remove_all(directory_);
  }

  fs::path directory_;
  Place place_;
};

TEST_F(PlaceTest, ANewNameNeverReplacesAnExistingOne) {
  Make(directory_ / "file.txt", "new");
  Make(directory_ / "file.BAK", "old");

  std::string reason;
  // Both names exist with different contents, so a link that replaced its target would show as
  // "new" in file.BAK.
  EXPECT_EQ(LinkName(place_, "file.txt", "file.BAK", &reason),
            Outcome::kFailed);
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(Contents(directory_ / "file.BAK"), "old");

  // With a free name the same call succeeds. The source keeps its own name, and both names then
  // read "new".
  ASSERT_EQ(LinkName(place_, "file.txt", "second", &reason), Outcome::kDone)
      << reason;
  EXPECT_EQ(Contents(directory_ / "second"), "new");
  EXPECT_EQ(Contents(directory_ / "file.txt"), "new");
}

#ifndef _WIN32
// The contents differ, so a plain rename can't pass for an exchange: it would leave one of the two
// names missing.
TEST_F(PlaceTest, ExchangedNamesSwapTheirFilesInOneStep) {
  Make(directory_ / "file.txt", "one");
  Make(directory_ / "other", "two");
  std::string reason;
  ASSERT_EQ(ExchangeNames(place_, "file.txt", "other", &reason), Outcome::kDone)
      << reason;
  EXPECT_EQ(Contents(directory_ / "file.txt"), "two");
  EXPECT_EQ(Contents(directory_ / "other"), "one");
}

TEST_F(PlaceTest, TheKernelCopiesARangeBetweenOffsetsOfItsOwn) {
  Make(directory_ / "file.txt", "0123456789");
  FileFacts facts;
  std::string reason;
  const Handle source = OpenExisting(place_, &facts, &reason);
  ASSERT_NE(source, kNoHandle) << reason;
  EXPECT_EQ(facts.length, 10);
  Handle destination = kNoHandle;
  ASSERT_EQ(CreateUnnamed(place_, &destination, &reason), Outcome::kDone)
      << reason;
  ASSERT_EQ(WriteAt(destination, 0, "ab", 2, &reason), Written::kDone)
      << reason;

  std::int64_t total = 0;
  std::int64_t copied = -1;
  while (total < 4) {
    ASSERT_EQ(CopyInKernel(source, 3 + total, destination, 2 + total, 4 - total,
                           &copied, &reason),
              KernelCopy::kCopied)
        << reason;
    total += copied;
  }
  EXPECT_EQ(CopyInKernel(source, 10, destination, 6, 4, &copied, &reason),
            KernelCopy::kEnded);
  EXPECT_EQ(copied, 0);
  ASSERT_EQ(WriteAt(destination, 6, "z", 1, &reason), Written::kDone) << reason;
  ASSERT_TRUE(GiveName(place_, destination, "made", &reason)) << reason;
  EXPECT_TRUE(Close(destination, &reason)) << reason;
  EXPECT_TRUE(Close(source, &reason)) << reason;
  EXPECT_EQ(Contents(directory_ / "made"), "ab3456z");
}

// A new file is open for reading as well as writing, which a clone of its
// blocks within it needs. Where the file system shares blocks the clone
// makes the range read the same; elsewhere it is refused and changes
// nothing; never does it fail.
TEST_F(PlaceTest, ANewFileCanShareItsOwnBlocksOrIsRefused) {
  constexpr std::size_t kBlock = 65536;
  const std::string block(kBlock, 'x');
  std::string reason;
  Handle unnamed = kNoHandle;
  ASSERT_EQ(CreateUnnamed(place_, &unnamed, &reason), Outcome::kDone) << reason;
  const Handle named = CreateNamed(place_, "named", &reason);
  ASSERT_NE(named, kNoHandle) << reason;
  for (const Handle file : {unnamed, named}) {
    ASSERT_EQ(WriteAt(file, 0, block.data(), kBlock, &reason), Written::kDone)
        << reason;
    char back[4] = {};
    std::size_t delivered = 0;
    ASSERT_TRUE(ReadAt(file, kBlock - 4, back, 4, &delivered, &reason))
        << reason;
    EXPECT_EQ(std::string(back, delivered), "xxxx");
    FileFacts facts;
    switch (CloneRange(file, 0, kBlock, kBlock, &reason)) {
      case Sharing::kShared:
        ASSERT_TRUE(Measure(file, &facts, &reason)) << reason;
        EXPECT_EQ(facts.length, static_cast<std::int64_t>(2 * kBlock));
        ASSERT_TRUE(ReadAt(file, 2 * kBlock - 4, back, 4, &delivered, &reason))
            << reason;
        EXPECT_EQ(std::string(back, delivered), "xxxx");
        break;
      case Sharing::kRefused:
        EXPECT_FALSE(reason.empty());
        ASSERT_TRUE(Measure(file, &facts, &reason)) << reason;
        EXPECT_EQ(facts.length, static_cast<std::int64_t>(kBlock));
        break;
      case Sharing::kNoRoom:
      case Sharing::kFailed:
        ADD_FAILURE() << "the clone failed: " << reason;
        break;
    }
    EXPECT_TRUE(Close(file, &reason)) << reason;
  }
}
#endif

using testing::MakeScratchDirectory;
using testing::NamesIn;
using testing::ReadBytes;
using testing::WriteBytes;

// A scratch directory, and the host's places in it.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = MakeScratchDirectory("lenx-host-test-");
    // An empty path means that no directory was made. The assertion keeps the test body from
    // running, and TearDown makes the same check before it removes anything.
    ASSERT_FALSE(directory_.empty()) << "no test directory";
  }

  void TearDown() override {
    // Each handle in open_ is closed here, so a test must not also close one that it has handed to
    // Keep or got through Reach.
    for (const Handle handle : open_) (void)Close(handle, nullptr);
    if (!directory_.empty()) fs::remove_all(directory_);
  }

  // Gives the path as UTF-8. An empty name gives the directory with a separator at its end, which
  // APlaceKeepsTheNameAsItIsOnDisk relies on.
  std::string PathOf(const std::string& name) const {
    return (directory_ / name).u8string();
  }

  void Write(const std::string& name, const std::string& bytes) {
    // A failed ASSERT returns from this helper only. The test is marked as failed but goes on with
    // its next statement.
    ASSERT_TRUE(WriteBytes(directory_ / name, bytes)) << name;
  }

  std::string Read(const std::string& name) const {
    return ReadBytes(directory_ / name, name);
  }

  // The place that name in the scratch directory reaches; its directory
  // handle is closed with the test.
  Place Reach(const std::string& name) {
    Place place;
    std::string reason;
    // This has to be an EXPECT, because the ASSERT macros return without a value and so can't
    // stand in a function that returns a Place.
    EXPECT_TRUE(ReachPlace(PathOf(name), &place, &link_owners_, &reason))
        << name << ": " << reason;
    if (place.directory != kNoHandle) open_.push_back(place.directory);
    return place;
  }

  // A handle the test hands back to the host when it ends.
  Handle Keep(Handle handle) {
    // kNoHandle passes through without being stored, so a test can wrap an opening call in Keep
    // and check the result afterwards.
    if (handle != kNoHandle) open_.push_back(handle);
    return handle;
  }

  fs::path directory_;
  std::vector<Handle> open_;
  std::vector<std::uint32_t> link_owners_;
};

TEST_F(HostTest, DataGoesAtTheOffsetsAskedAndLengthsAreExact) {
  Write("old.bin", "0123456789");
  const Place place = Reach("old.bin");
  FileFacts facts;
  std::string reason;
  const Handle source = Keep(OpenExisting(place, &facts, &reason));
  ASSERT_NE(source, kNoHandle) << reason;
  EXPECT_TRUE(facts.regular);
  EXPECT_EQ(facts.length, 10);

  const Handle made = CreateNamed(place, "new.bin", &reason);
  ASSERT_NE(made, kNoHandle) << reason;
  char buffer[16];
  std::size_t delivered = 99;
  ASSERT_TRUE(ReadAt(source, 6, buffer, sizeof buffer, &delivered, &reason))
      << reason;
  ASSERT_EQ(delivered, 4u);
  ASSERT_EQ(WriteAt(made, 3, buffer, delivered, &reason), Written::kDone)
      << reason;
  ASSERT_EQ(WriteAt(made, 0, "abc", 3, &reason), Written::kDone) << reason;
  // Past the end: zeros where the host says holes read as zeros.
  ASSERT_EQ(SetLength(made, 9, &reason), Written::kDone) << reason;
  FileFacts made_facts;
  ASSERT_TRUE(Measure(made, &made_facts, &reason)) << reason;
  EXPECT_EQ(made_facts.length, 9);
  EXPECT_FALSE(made_facts.IsSameFileAs(facts));
  ASSERT_TRUE(Sync(made, &reason)) << reason;
  ASSERT_TRUE(Close(made, &reason)) << reason;
  if (kHolesReadAsZeros) {
    EXPECT_EQ(Read("new.bin"), std::string("abc6789\0\0", 9));
  }
  ASSERT_TRUE(ReadAt(source, 10, buffer, sizeof buffer, &delivered, &reason));
  EXPECT_EQ(delivered, 0u);
  ASSERT_TRUE(ReadAt(source, 1000, buffer, sizeof buffer, &delivered, &reason));
  EXPECT_EQ(delivered, 0u);
  EXPECT_EQ(Read("old.bin"), "0123456789");
}

TEST_F(HostTest, NeitherANewFileNorALinkTakesANameThatIsTaken) {
  Write("file.txt", "file");
  Write("taken.txt", "taken");
  const Place place = Reach("file.txt");
  std::string reason;
  EXPECT_EQ(CreateNamed(place, "taken.txt", &reason), kNoHandle);
  EXPECT_FALSE(reason.empty());
  const Outcome refused = LinkName(place, "file.txt", "taken.txt", nullptr);
  EXPECT_NE(refused, Outcome::kDone);
  EXPECT_EQ(Read("taken.txt"), "taken");

  const Outcome linked = LinkName(place, "file.txt", "second.txt", &reason);
  if (linked == Outcome::kUnsupported) {
    GTEST_SKIP() << "this file system has no hard links";
  }
  ASSERT_EQ(linked, Outcome::kDone) << reason;
  FileFacts first;
  FileFacts second;
  ASSERT_EQ(LookUp(place, "file.txt", &first, &reason), NameState::kTaken);
  ASSERT_EQ(LookUp(place, "second.txt", &second, &reason), NameState::kTaken);
  EXPECT_TRUE(first.IsSameFileAs(second));
  EXPECT_EQ(second.link_count, 2u);
  EXPECT_EQ(Read("second.txt"), "file");
}

TEST_F(HostTest, RenameReplacingReplacesInOneStepOrChangesNothing) {
  Write("file.txt", "old");
  Write("file.new", "new");
  const Place place = Reach("file.txt");
  std::string reason;
  ASSERT_TRUE(RenameReplacing(place, "file.new", "file.txt", &reason))
      << reason;
  EXPECT_EQ(Read("file.txt"), "new");
  EXPECT_EQ(NamesIn(directory_), std::vector<std::string>{"file.txt"});
  FileFacts facts;
  EXPECT_EQ(LookUp(place, "file.new", &facts, &reason), NameState::kFree);
  // The first rename used up file.new, so this one has no source. It has to fail without harming
  // the target, which still reads "new".
  EXPECT_FALSE(RenameReplacing(place, "file.new", "file.txt", &reason));
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(Read("file.txt"), "new");

  // A target that is open, as the checked file is during the switch.
  Write("file.new", "newer");
  FileFacts held;
  // This handle is opened on the file that holds "new", before "newer" takes its name. The read at
  // the end of the test depends on that order.
  const Handle old_file = Keep(OpenExisting(place, &held, &reason));
  ASSERT_NE(old_file, kNoHandle) << reason;
  // A system may refuse to replace an open file, but then both names must still have their own
  // contents. That is checked before the test skips.
  if (!RenameReplacing(place, "file.new", "file.txt", &reason)) {
    EXPECT_EQ(Read("file.txt"), "new");
    EXPECT_EQ(Read("file.new"), "newer");
    GTEST_SKIP() << "this system cannot replace a file that is open: "
                 << reason;
  }
  EXPECT_EQ(Read("file.txt"), "newer");
  EXPECT_EQ(NamesIn(directory_), std::vector<std::string>{"file.txt"});
  // The handle still reads the old file, which now has no name.
  char buffer[8];
  std::size_t delivered = 0;
  ASSERT_TRUE(ReadAt(old_file, 0, buffer, sizeof buffer, &delivered, &reason))
      << reason;
  EXPECT_EQ(std::string(buffer, delivered), "new");
}

TEST_F(HostTest, DeleteNameRemovesTheNameOnly) {
  Write("file.txt", "file");
  const Place place = Reach("file.txt");
  if (LinkName(place, "file.txt", "second.txt", nullptr) != Outcome::kDone) {
    GTEST_SKIP() << "this file system has no hard links";
  }
  std::string reason;
  ASSERT_TRUE(DeleteName(place, "second.txt", &reason)) << reason;
  FileFacts facts;
  EXPECT_EQ(LookUp(place, "second.txt", &facts, &reason), NameState::kFree);
  ASSERT_EQ(LookUp(place, "file.txt", &facts, &reason), NameState::kTaken);
  EXPECT_EQ(facts.link_count, 1u);
  EXPECT_FALSE(DeleteName(place, "second.txt", &reason));
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(Read("file.txt"), "file");
}

#ifdef _WIN32
TEST_F(HostTest, DeviceNamesAreNoRegularFiles) {
  for (const char* name :
       {"NUL", "nul", "CON", "con.txt", "AUX", "PRN.log", "COM1", "com9.dat",
        "LPT1", "Lpt3.txt", "CON .txt", "NUL.tar.gz"}) {
    SCOPED_TRACE(name);
    Place place;
    std::string reason;
    ASSERT_TRUE(ReachPlace(PathOf(name), &place, &link_owners_, &reason))
        << reason;
    Keep(place.directory);
    FileFacts facts;
    EXPECT_EQ(OpenExisting(place, &facts, &reason), kNoHandle);
    EXPECT_EQ(reason, "not a regular file");
    EXPECT_EQ(OpenToLock(place, place.name, &facts), kNoHandle);
  }
  // Names that only begin like one are files like any other.
  for (const char* name : {"CONSOLE.txt", "COM10", "LPT", "nul_.txt"}) {
    SCOPED_TRACE(name);
    Write(name, "data");
    const Place place = Reach(name);
    FileFacts facts;
    std::string reason;
    EXPECT_NE(Keep(OpenExisting(place, &facts, &reason)), kNoHandle) << reason;
  }
}

// Whether the volume that holds directory replaces and removes the name of
// a file that is open, the POSIX way (Windows 10 on NTFS; not wine).
bool NamesGoAtOnceIn(const fs::path& directory) {
  const HANDLE handle =
      CreateFileW(directory.wstring().c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  DWORD flags = 0;
  const bool known = handle != INVALID_HANDLE_VALUE &&
                     GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr,
                                                   nullptr, &flags, nullptr, 0);
  if (handle != INVALID_HANDLE_VALUE) (void)CloseHandle(handle);
  return known && (flags & 0x400 /* FILE_SUPPORTS_POSIX_UNLINK_RENAME */);
}

// Another program's handle on a file: one that shares no deletion keeps
// every name of the file from being replaced or removed; where names do not
// go at once, so does any handle that reads or writes. Such a file is
// refused at the check, no rename is to replace it, and it is given no
// second name that could not be removed again.
TEST_F(HostTest, AFileThatAnotherProgramHoldsSoIsRefusedAndGetsNoSecondName) {
  Write("data.txt", "0123456789");
  const std::wstring path = (directory_ / "data.txt").wstring();
  const bool at_once = NamesGoAtOnceIn(directory_);
  struct Case {
    const char* what;
    DWORD access;
    DWORD sharing;
    bool refused;
  } const cases[] = {
      // The C runtime's fopen shares reading and writing only.
      {"read and write shared", GENERIC_READ | GENERIC_WRITE,
       FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {"nothing shared", GENERIC_READ, 0, true},
      {"delete shared", GENERIC_READ | GENERIC_WRITE,
       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, !at_once},
      {"read, write and delete shared", GENERIC_READ,
       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, !at_once},
      // Sharing decides nothing for a handle that only looks at
      // attributes, and nothing can see it.
      {"attributes only", FILE_READ_ATTRIBUTES, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HANDLE other = CreateFileW(path.c_str(), c.access, c.sharing, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    const Place place = Reach("data.txt");
    FileFacts facts;
    std::string reason;
    const Handle file = OpenExisting(place, &facts, &reason);
    if (c.refused) {
      EXPECT_EQ(file, kNoHandle);
      EXPECT_EQ(reason, "is open in another program");
    } else {
      EXPECT_NE(file, kNoHandle) << reason;
      // Closed at once: it would itself stand in the way below.
      if (file != kNoHandle) (void)Close(file, nullptr);
    }
    reason.clear();
    EXPECT_EQ(MayReplace(place, "data.txt", &reason), !c.refused);
    EXPECT_EQ(reason, c.refused ? "is open in another program" : "");
    reason.clear();
    const Outcome linked =
        LinkName(place, "data.txt", "data.txt.lenx-old", &reason);
    if (c.refused) {
      EXPECT_EQ(linked, Outcome::kFailed);
      EXPECT_EQ(reason, "is open in another program");
    } else if (linked == Outcome::kDone) {
      EXPECT_TRUE(DeleteName(place, "data.txt.lenx-old", &reason)) << reason;
    }
    (void)CloseHandle(other);
    EXPECT_EQ(NamesIn(directory_), std::vector<std::string>{"data.txt"});
  }
  EXPECT_EQ(Read("data.txt"), "0123456789");
}

TEST_F(HostTest, APlaceKeepsTheNameAsItIsOnDiskAndThePathAsTyped) {
  Write("ReadMe.txt", "read me");
  struct Case {
    const char* typed;
    const char* name;
  } const cases[] = {
      {"ReadMe.txt", "ReadMe.txt"},
      {"README.TXT", "ReadMe.txt"},
      {"readme.txt", "ReadMe.txt"},
      // Nothing on disk: the name as typed.
      {"New File.txt", "New File.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const Place place = Reach(c.typed);
    EXPECT_EQ(place.name, c.name);
    EXPECT_EQ(place.directory_path, PathOf(""));
    // The path, as typed, reaches the same entry.
    EXPECT_EQ(place.path, PathOf(c.typed));
    EXPECT_NE(place.directory, kNoHandle);
  }
  // A name without a directory is in the current one.
  const fs::path previous = fs::current_path();
  fs::current_path(directory_);
  Place here;
  EXPECT_TRUE(ReachPlace("readme.TXT", &here, &link_owners_, nullptr));
  fs::current_path(previous);
  Keep(here.directory);
  EXPECT_EQ(here.directory_path, "");
  EXPECT_EQ(here.name, "ReadMe.txt");
  EXPECT_EQ(here.path, "readme.TXT");
}

// The driver refuses these; the host only says what each reaches.
TEST_F(HostTest, ANameThatWindowsTrimsIsReportedForWhatItReaches) {
  Write("a.txt", "0123456789");
  struct Case {
    const char* typed;
    TypedName kind;
    const char* name;  // the place's name; nullptr: not reached that far
  } const cases[] = {
      {"a.txt.", TypedName::kTrimmed, "a.txt"},
      {"A.TXT ", TypedName::kTrimmed, "a.txt"},
      {"a.txt. .", TypedName::kTrimmed, "a.txt"},
      {"a.txt", TypedName::kEntry, "a.txt"},
      {".", TypedName::kDirectory, nullptr},
      {"..", TypedName::kDirectory, nullptr},
      {"", TypedName::kDirectory, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("[") + c.typed + "]");
    const Place place = Reach(c.typed);
    EXPECT_EQ(place.typed_name, c.kind);
    if (c.name == nullptr) continue;
    EXPECT_EQ(place.name, c.name);
    // Looked up as typed, the name is the entry's, or the system's other
    // spelling of it.
    FileFacts facts;
    std::string reason;
    std::string own_name;
    const bool trimmed = c.kind == TypedName::kTrimmed;
    EXPECT_EQ(LookUp(place, c.typed, &facts, &reason, &own_name),
              trimmed ? NameState::kTrimmed : NameState::kTaken);
    EXPECT_EQ(own_name, trimmed ? c.name : "");
  }
  // One that reaches nothing is no name the system would make an entry
  // under.
  Place nowhere;
  std::string reason;
  EXPECT_FALSE(ReachPlace(PathOf("b.txt."), &nowhere, &link_owners_, &reason));
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(NamesIn(directory_), std::vector<std::string>{"a.txt"});
}

// The short (8.3) name Windows gives name, or name itself when the file
// system gives none.
std::string ShortNameOf(const fs::path& file) {
  wchar_t short_path[MAX_PATH];
  const DWORD length =
      GetShortPathNameW(file.wstring().c_str(), short_path, MAX_PATH);
  // GetShortPathNameW returns 0 on failure, and the size it needs when the buffer is too small.
  // Both cases give back the long name, which makes the caller skip its test.
  if (length == 0 || length >= MAX_PATH) return file.filename().u8string();
  return fs::path(short_path).filename().u8string();
}

TEST_F(HostTest, AShortNameReachesTheLongOneAndIsNoFreeName) {
  Write("longfilename.txt", "long");
  const std::string short_name = ShortNameOf(directory_ / "longfilename.txt");
  if (short_name == "longfilename.txt") {
    GTEST_SKIP() << "this file system gives no short names";
  }
  const Place place = Reach(short_name);
  EXPECT_EQ(place.name, "longfilename.txt");
  EXPECT_EQ(place.path, PathOf(short_name));

  FileFacts facts;
  std::string reason;
  std::string own_name;
  EXPECT_EQ(LookUp(place, short_name, &facts, &reason, &own_name),
            NameState::kShortName);
  EXPECT_EQ(own_name, "longfilename.txt");
  EXPECT_EQ(LookUp(place, "LONGFILENAME.TXT", &facts, &reason),
            NameState::kTaken);
  EXPECT_EQ(facts.length, 4);
  // Nothing is made, linked or replaced through it.
  EXPECT_EQ(CreateNamed(place, short_name, &reason), kNoHandle);
  Write("other.txt", "other");
  EXPECT_NE(LinkName(place, "other.txt", short_name, &reason), Outcome::kDone);
  EXPECT_EQ(Read("longfilename.txt"), "long");
}

TEST_F(HostTest, ReadOnlyAndHiddenAreWhatPermissionsAre) {
  Write("locked.txt", "locked");
  const std::wstring path = (directory_ / "locked.txt").wstring();
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  Place place = Reach("locked.txt");
  std::string reason;
  EXPECT_FALSE(MayWrite(place, &reason));
  EXPECT_EQ(reason, "the file is read-only");
  FileFacts facts;
  ASSERT_NE(Keep(OpenExisting(place, &facts, &reason)), kNoHandle) << reason;
  EXPECT_EQ(facts.permissions_or_attributes, DWORD{FILE_ATTRIBUTE_READONLY});
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(MayWrite(place, &reason)) << reason;

  // What SetPermissions gives a new file, Measure reads back, and the
  // archive attribute Windows gave it stays.
  const Handle made = Keep(CreateNamed(place, "made.txt", &reason));
  ASSERT_NE(made, kNoHandle) << reason;
  const std::wstring made_path = (directory_ / "made.txt").wstring();
  const DWORD archive =
      GetFileAttributesW(made_path.c_str()) & FILE_ATTRIBUTE_ARCHIVE;
  for (const DWORD attributes :
       {DWORD{FILE_ATTRIBUTE_HIDDEN},
        DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM}, DWORD{0},
        DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN}}) {
    SCOPED_TRACE(attributes);
    ASSERT_TRUE(SetPermissions(made, attributes, &reason)) << reason;
    ASSERT_TRUE(Measure(made, &facts, &reason)) << reason;
    EXPECT_EQ(facts.permissions_or_attributes, attributes);
    EXPECT_EQ(GetFileAttributesW(made_path.c_str()) & FILE_ATTRIBUTE_ARCHIVE,
              archive);
  }
  // Read-only now, and still written through the handle that made it.
  EXPECT_EQ(WriteAt(made, 0, "x", 1, &reason), Written::kDone) << reason;
  ASSERT_TRUE(SetFileAttributesW(made_path.c_str(), FILE_ATTRIBUTE_NORMAL));
}

TEST_F(HostTest, TheDirectoryLockIsOneRunsAndAKilledRunsIsTakenOver) {
  Write("a.txt", "a");
  Write("b.txt", "b");
  const Place place = Reach("a.txt");
  // Another spelling of the same directory shares its lock.
  Place other;
  // Differs from the first place in the "." component, the file and the letter case, yet names the
  // same directory. Locks taken through the two places therefore have to meet.
  const std::string spelt = (directory_ / "." / "B.TXT").u8string();
  std::string reason;
  ASSERT_TRUE(ReachPlace(spelt, &other, &link_owners_, &reason)) << reason;
  Keep(other.directory);

  // A mutex belongs to a thread: another thread stands for another run.
  LockState in_other_run = LockState::kUnavailable;
  // join returns once the thread has ended, so its lock is already abandoned when this thread
  // tries for it through the other spelling.
  std::thread([&] { in_other_run = TryLockDirectory(place); }).join();
  ASSERT_EQ(in_other_run, LockState::kHeld);
  // That thread ended without letting go, as a killed run does.
  EXPECT_EQ(TryLockDirectory(other), LockState::kHeld);

  LockState after = LockState::kHeld;
  // This thread holds the lock by now, so a new thread finds it busy. Trying again from this
  // thread would prove little, as a Windows mutex lets its owner take it again.
  std::thread([&] { after = TryLockDirectory(place); }).join();
  EXPECT_EQ(after, LockState::kBusy);
  // Without a file to lock the answer is kUnavailable, which is distinct from kBusy, the answer
  // when another run has the lock.
  EXPECT_EQ(TryLockFile(kNoHandle), LockState::kUnavailable);
}
#endif  // _WIN32

}  // namespace
}  // namespace lenx
