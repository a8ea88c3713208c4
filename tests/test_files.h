// What the end-to-end tests share: a directory of their own, the files in
// it, and the bytes to put there.
#ifndef LENX_TESTS_TEST_FILES_H_
#define LENX_TESTS_TEST_FILES_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace lenx::testing {

// Deterministic bytes that include every value, 0, 26 and 255 among them.
std::string SomeBytes(std::size_t size, unsigned seed = 1);

// A new directory under the system's temporary one, named prefix and a
// random number so that no two runs share one; empty when none was made.
std::filesystem::path MakeScratchDirectory(
    const std::string& prefix, const std::filesystem::path& under =
                                   std::filesystem::temp_directory_path());

// Writes bytes as the whole of file; false when that failed.
bool WriteBytes(const std::filesystem::path& file, const std::string& bytes);

// The whole of file, or "<name is missing>" for a file that cannot be read,
// name being what the test called it.
std::string ReadBytes(const std::filesystem::path& file,
                      const std::string& name);

// The names in directory, in UTF-8 and sorted, so a test can say that
// nothing else was made or lost.
std::vector<std::string> NamesIn(const std::filesystem::path& directory);

// For EXPECT_BYTES: on a difference, says where the two part and how long
// each is, rather than printing megabytes.
::testing::AssertionResult SameBytes(const char* actual_text,
                                     const char* expected_text,
                                     const std::string& actual,
                                     const std::string& expected);

}  // namespace lenx::testing

#define EXPECT_BYTES(actual, expected) \
  EXPECT_PRED_FORMAT2(::lenx::testing::SameBytes, actual, expected)

#endif  // LENX_TESTS_TEST_FILES_H_
