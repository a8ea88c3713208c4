// What every end-to-end test shares: a scratch directory with the files in
// it, runs of the built lenx there (with the fault library loaded, where
// asked), and the console texts that a script sees.
#ifndef LENX_TESTS_CLI_FIXTURE_H_
#define LENX_TESTS_CLI_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "lenx_runner.h"
#include "test_files.h"

namespace lenx::testing {

// Cases that mean something on one host only say so with this; the rest run
// on both.
#ifdef _WIN32
inline constexpr bool kOnWindows = true;
#else
inline constexpr bool kOnWindows = false;
#endif

// ------------------------------------------------------------ console texts

// The line end of this host's standard error and of --version.
extern const std::string kErrorLineEnd;

// The usage text, as every run with too few operands or --help shows it.
extern const std::string kUsage;

// The console output after the banner, or a text that cannot match any
// expectation when the banner is not there. The banner is the name and
// version, the build's date and time, and the ownership notice on a line of
// its own.
std::string AfterBanner(const RunResult& result);

// What a run says as it starts a rewrite, name being the name as shown
// (in capitals) and where "start" or "end".
std::string CutLine(const std::string& name, const char* where, long target);
std::string PadLine(const std::string& name, const char* where, long target);

// What a run says when the new contents could not be made: the file keeps
// the old ones.
std::string UndoneLine(const std::string& name);
extern const std::string kUndone;  // for DATA.BIN

// What a run says when the backup or the switch of names failed.
std::string RenameFailedLine(const std::string& name,
                             const std::string& backup);

// The operands as a script would type them, to tell the rows of a table
// apart.
std::string Joined(const std::vector<std::string>& operands);

std::vector<std::string> Sorted(std::vector<std::string> names);

// Which file a name leads to (its inode, or its file index on Windows), to
// tell a file kept from a file made anew; 0 when there is none.
std::uint64_t FileIdOf(const std::filesystem::path& path);

#ifndef _WIN32
// A Unix socket bound at path; its descriptor, or -1.
int MakeSocket(const std::filesystem::path& path);
#endif

// ------------------------------------------------------------ the fixture

// A directory of its own for each test, removed afterwards, where lenx runs.
// Names are given in UTF-8: std::filesystem would read a plain std::string
// in the ANSI code page on Windows.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Where the test's directory is made: the system's temporary directory
  // unless a test needs another kind of file system.
  virtual std::filesystem::path ScratchParent() const;

  std::filesystem::path At(const std::string& name) const;
  void Write(const std::string& name, const std::string& bytes);
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  // The names in the directory (or in under, in it), so a test can say that
  // nothing else was made or lost.
  std::vector<std::string> Names(const std::string& under = "") const;

  // Runs lenx in the test's directory, or in another.
  RunResult Run(const std::vector<std::string>& operands,
                RunAs run_as = RunAs::kSelf);
  RunResult Run(const std::vector<std::string>& operands,
                const RunOptions& options);
  RunResult RunIn(const std::filesystem::path& directory,
                  const std::vector<std::string>& operands,
                  const RunOptions& options = {});

  // The fault library (tests/fault_injection.cc), or "" where there is none.
  static std::string FaultLibrary();
  static bool FaultsAvailable() { return !FaultLibrary().empty(); }
  // The settings that load the fault library into lenx with faults; none
  // when no faults are asked for.
  static std::vector<std::string> WithFaults(std::vector<std::string> faults);
  // The same for a run as another user, who may not be able to reach the
  // build tree: the library is loaded from a copy that anyone can read.
  std::vector<std::string> WithFaultsForAnyone(std::vector<std::string> faults);
  // Runs lenx with the fault library loaded and the given faults set.
  RunResult RunWith(const std::vector<std::string>& faults,
                    const std::vector<std::string>& operands);

  std::filesystem::path directory_;
  // Where WithFaultsForAnyone put its copy, removed with directory_.
  std::filesystem::path faults_for_anyone_;
};

// The same, for tests that need the fault library: they skip without it.
class FaultTest : public CliTest {
 protected:
  void SetUp() override;
};

}  // namespace lenx::testing

#endif  // LENX_TESTS_CLI_FIXTURE_H_
