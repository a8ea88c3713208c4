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

TEST(CopyInKernel, CopiesARangeToTheStreamsPositionAndKeepsBothUsable) {
  const fs::path directory =
      fs::temp_directory_path() /
      ("lenx-host-test-" + std::to_string(std::random_device()()));
  ASSERT_TRUE(fs::create_directory(directory));
  const std::string from = (directory / "from.bin").string();
  const std::string to = (directory / "to.bin").string();
  Make(from, "0123456789");
  FileFacts source_facts;
  std::FILE* source = OpenForReading(from.c_str(), &source_facts);
  ASSERT_NE(source, nullptr);
  FileFacts made;
  std::FILE* destination = CreateNew(to.c_str(), source_facts, &made);
  ASSERT_NE(destination, nullptr);

  // Still in the stream's buffer when the copy begins.
  ASSERT_NE(std::fputs("ab", destination), EOF);
  std::int64_t copied = -1;
  const KernelCopy result = CopyInKernel(source, 3, destination, 4, &copied);
#ifdef _WIN32
  EXPECT_EQ(result, KernelCopy::kRefused);
  EXPECT_EQ(copied, 0);
#else
  ASSERT_EQ(result, KernelCopy::kCopied);
  ASSERT_GT(copied, 0);
  std::int64_t total = copied;
  while (total < 4) {
    ASSERT_EQ(CopyInKernel(source, 3 + total, destination, 4 - total, &copied),
              KernelCopy::kCopied);
    total += copied;
  }
  EXPECT_EQ(CopyInKernel(source, 10, destination, 4, &copied),
            KernelCopy::kEnded);
  EXPECT_EQ(copied, 0);
#endif
  ASSERT_NE(std::fputs("z", destination), EOF);
  ASSERT_EQ(std::fclose(destination), 0);
  // The copy read at its own offset: the source stream is where it was.
  char first[3] = {};
  EXPECT_EQ(std::fread(first, 1, 2, source), 2u);
  EXPECT_STREQ(first, "01");
  (void)std::fclose(source);
#ifdef _WIN32
  EXPECT_EQ(Contents(to), "abz");
#else
  EXPECT_EQ(Contents(to), "ab3456z");
#endif
  fs::remove_all(directory);
}

}  // namespace
}  // namespace lenx
