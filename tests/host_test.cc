#include "host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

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

TEST(RenameNoReplace, NeverReplacesAnExistingName) {
  const fs::path directory =
      fs::temp_directory_path() /
      ("lenx-host-test-" + std::to_string(std::random_device()()));
  ASSERT_TRUE(fs::create_directory(directory));
  const std::string from = (directory / "file.txt").string();
  const std::string to = (directory / "file.BAK").string();
  Make(from, "new");
  Make(to, "old");

  EXPECT_FALSE(RenameNoReplace(from.c_str(), to.c_str()));
  EXPECT_EQ(Contents(from), "new");
  EXPECT_EQ(Contents(to), "old");

  ASSERT_TRUE(fs::remove(to));
  EXPECT_TRUE(RenameNoReplace(from.c_str(), to.c_str()));
  EXPECT_EQ(Contents(to), "new");
  EXPECT_FALSE(fs::exists(from));
  fs::remove_all(directory);
}

}  // namespace
}  // namespace lenx
