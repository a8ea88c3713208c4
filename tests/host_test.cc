#include "host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace lenx {
namespace {

struct NameStartCase {
  const char* path;
  std::size_t start;
};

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
    SCOPED_TRACE(testing::PrintToString(c.path));
    EXPECT_EQ(FileNameStart(c.path), c.start);
  }
}

namespace fs = std::filesystem;

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Make(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class PlaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = fs::temp_directory_path() /
                 ("lenx-host-test-" + std::to_string(std::random_device()()));
    ASSERT_TRUE(fs::create_directory(directory_));
    std::vector<std::uint32_t> link_owners;
    ASSERT_TRUE(ReachPlace((directory_ / "file.txt").string(), &place_,
                           &link_owners));
    EXPECT_TRUE(link_owners.empty());
    EXPECT_EQ(place_.name, "file.txt");
  }
  void TearDown() override { fs::remove_all(directory_); }

  fs::path directory_;
  Place place_;
};

TEST_F(PlaceTest, ANewNameNeverReplacesAnExistingOne) {
  Make(directory_ / "file.txt", "new");
  Make(directory_ / "file.BAK", "old");

  EXPECT_EQ(LinkName(place_, "file.txt", "file.BAK"), Outcome::kFailed);
  EXPECT_EQ(Contents(directory_ / "file.BAK"), "old");

  ASSERT_EQ(LinkName(place_, "file.txt", "second"), Outcome::kDone);
  EXPECT_EQ(Contents(directory_ / "second"), "new");
  EXPECT_EQ(Contents(directory_ / "file.txt"), "new");
}

#ifndef _WIN32
TEST_F(PlaceTest, ExchangedNamesSwapTheirFilesInOneStep) {
  Make(directory_ / "file.txt", "one");
  Make(directory_ / "other", "two");
  ASSERT_EQ(ExchangeNames(place_, "file.txt", "other"), Outcome::kDone);
  EXPECT_EQ(Contents(directory_ / "file.txt"), "two");
  EXPECT_EQ(Contents(directory_ / "other"), "one");
}

TEST_F(PlaceTest, TheKernelCopiesARangeBetweenOffsetsOfItsOwn) {
  Make(directory_ / "file.txt", "0123456789");
  FileFacts facts;
  const Handle source = OpenExisting(place_, &facts);
  ASSERT_NE(source, kNoHandle);
  EXPECT_EQ(facts.length, 10);
  Handle destination = kNoHandle;
  ASSERT_EQ(CreateUnnamed(place_, &destination), Outcome::kDone);
  ASSERT_TRUE(WriteAt(destination, 0, "ab", 2));

  std::int64_t total = 0;
  std::int64_t copied = -1;
  while (total < 4) {
    ASSERT_EQ(CopyInKernel(source, 3 + total, destination, 2 + total,
                           4 - total, &copied),
              KernelCopy::kCopied);
    total += copied;
  }
  EXPECT_EQ(CopyInKernel(source, 10, destination, 6, 4, &copied),
            KernelCopy::kEnded);
  EXPECT_EQ(copied, 0);
  ASSERT_TRUE(WriteAt(destination, 6, "z", 1));
  ASSERT_TRUE(GiveName(place_, destination, "made"));
  EXPECT_TRUE(Close(destination));
  EXPECT_TRUE(Close(source));
  EXPECT_EQ(Contents(directory_ / "made"), "ab3456z");
}
#endif

}  // namespace
}  // namespace lenx
