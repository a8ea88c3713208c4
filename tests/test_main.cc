// The tests' main: GoogleTest's own, and a note for each test that skips,
// saying why. ctest shows none of a test's output unless it fails, so the
// notes are what the test command shows of the skips (see skipped_tests.cmake).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Writes one file per skipped test, named after it, into the directory that
// LENX_SKIP_NOTES names; without it, nothing.
class SkipNotes : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo& test) override {
    const char* directory = std::getenv("LENX_SKIP_NOTES");
    if (directory == nullptr || *directory == '\0') return;
    const ::testing::TestResult& result = *test.result();
    if (!result.Skipped()) return;
    std::string reason;
    for (int i = 0; i < result.total_part_count(); ++i) {
      const ::testing::TestPartResult& part = result.GetTestPartResult(i);
      if (part.skipped()) reason = part.message();
    }
    const std::string name =
        std::string(test.test_suite_name()) + "." + test.name();
    std::ofstream note(std::string(directory) + "/" + name);
    note << name << ": " << (reason.empty() ? "no reason given" : reason)
         << '\n';
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // GoogleTest owns and deletes the listeners it is given.
  ::testing::UnitTest::GetInstance()->listeners().Append(new SkipNotes);
  return RUN_ALL_TESTS();
}
