/*
 * Makes, writes, reads and compares the files that the end-to-end tests work on. A test takes
 * generated bytes from here, writes them into its scratch directory, and after a run reads the
 * files back for the byte comparison. Nothing is kept between calls, so the state is all on disk.
 */
#include "test_files.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

namespace lenx::testing {

namespace fs = std::filesystem;

// The standard fixes the sequence of mt19937, so a size and seed give the same bytes on every
// platform. With one seed, a shorter string is the beginning of a longer one.
std::string SomeBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

fs::path MakeScratchDirectory(const std::string& prefix,
                              const fs::path& under) {
  // create_directory fails on a name that exists, so a name taken by
  // another run is never shared.
  std::random_device random;
  // A false return means the directory already exists, so another number is drawn; other errors,
  // such as a missing parent, throw.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = under / (prefix + std::to_string(random()));
    if (fs::create_directory(candidate)) return candidate;
  }
  return {};
}

bool WriteBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out.good();
}

std::string ReadBytes(const fs::path& file, const std::string& name) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "<" + name + " is missing>";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> NamesIn(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().u8string());
  }
  // directory_iterator promises no order, so without the sort comparisons with a fixed list would
  // depend on the file system.
  std::sort(names.begin(), names.end());
  return names;
}

::testing::AssertionResult SameBytes(const char* actual_text,
                                     const char* expected_text,
                                     const std::string& actual,
                                     const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  const std::size_t common = std::min(actual.size(), expected.size());
  std::size_t at = 0;
  while (at < common && actual[at] == expected[at]) ++at;
  auto failure = ::testing::AssertionFailure();
  failure << actual_text << " differs from " << expected_text << ": "
          << actual.size() << " bytes against " << expected.size()
          << ", first difference at byte " << at;
  // When one string begins the other, there is no pair of bytes to show: "abc" against "abcd"
  // reports byte 3 and the two lengths only.
  if (at < common) {
    // Going through unsigned char shows the byte 0xFF as 255 rather than -1 where char is signed.
    failure << " (" << static_cast<int>(static_cast<unsigned char>(actual[at]))
            << " against "
            << static_cast<int>(static_cast<unsigned char>(expected[at]))
            << ")";
  }
  if (actual.size() < 80) failure << "; it holds \"" << actual << "\"";
  return failure;
}

}  // namespace lenx::testing
