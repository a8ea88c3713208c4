/*
 * Builds the exact console texts that tests compare with, and implements the fixture that runs
 * lenx in a scratch directory. SetUp makes that directory and the file helpers resolve their names
 * against it through At, so they work only after SetUp has succeeded. Both forms of Run, and
 * RunWith through them, end in RunIn, where a run that timed out is recorded as a failure. Faults
 * travel as environment settings, with LD_PRELOAD added to load the library named by LENX_FAULTS.
 * TearDown restores permissions before it deletes what the test left.
 */
#include "cli_fixture.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max, not the macros
#endif
#include <windows.h>
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

namespace lenx::testing {

namespace fs = std::filesystem;

// Initialised at run time, so a namespace-scope constant in another source file must not be built
// from it: the order between translation units is not fixed.
const std::string kErrorLineEnd = kOnWindows ? "\r\n" : "\n";

const std::string kUsage =
    "\r\nUsage: LenxD -[[c|f]b|e] <filename> [fill_character]"
    "\r\n-c = cut size    -f = fill size    b = at beginning    e = at end\r\n"
    "\r\nIf -f is specified then ASCII value of fill_character is required.\r\n"
    "\r\nLenx2 -cb mylog.log 500000 ..... cuts bytes off the start of the file "
    "MYLOG.LOG"
    "\r\n                                 such that the file is 500000 bytes."
    "\r\nLenx2 -ce mydata.dat 40000 ..... cuts bytes off the end of the file "
    "MYDATA.DAT"
    "\r\n                                 such that the file is 40000 bytes."
    "\r\nLenx2 -fb mydata.dat 40000 32 .. fills MYDATA.DAT at the start of the "
    "file"
    "\r\n                                 with ASCII 32 to a maximum of 40000 "
    "bytes."
    "\r\nLenx2 -fe mydata.dat 50000 0 ... fills MYDATA.DAT at the end of the "
    "file with"
    "\r\n                                 ASCII 0 (NULL) to a maximum of 50000 "
    "bytes.\r\n"
    "\r\nIf -c is used & the file is less than the length given then nothing "
    "happens"
    "\r\nand the errorlevel 2 is returned.If -f is used & the file is greater "
    "than the"
    "\r\nlength given then nothing happens and the errorlevel 2 is returned. "
    "If the"
    "\r\nfile is not found or cannot be renamed to *.BAK then the errorlevel 1 "
    "is"
    "\r\nreturned. If the action requested is successful then the errorlevel "
    "0 is"
    "\r\nreturned.\r\n";

namespace {

// The banner's first line. In the shape, A is a capital, a a small letter, 9
// a digit and _ a digit or a space.
constexpr std::string_view kBannerShape =
    "\r\nLenxD - v.100 [DOS] :: Aaa _9 9999 @ 99:99:99\r\n";

// A shape character outside the four classes stands for itself: in "v.100" the digits must match
// exactly, while "99" takes any two digits. The literal part of a shape can therefore hold no A,
// a, 9 or _. The ranges are spelled out so that the locale has no say.
bool FitsShape(char c, char shape) {
  switch (shape) {
    case 'A':
      return c >= 'A' && c <= 'Z';
    case 'a':
      return c >= 'a' && c <= 'z';
    case '9':
      return c >= '0' && c <= '9';
    case '_':
      return c == ' ' || (c >= '0' && c <= '9');
    default:
      return c == shape;
  }
}

}  // namespace

// The result keeps the carriage return that ends the notice, which is why expectations start with
// "\r\n" even where lenx printed no blank line.
std::string AfterBanner(const RunResult& result) {
  const std::string& out = result.output;
  const std::string no_banner = "<no banner in: " + out + ">";
  if (out.size() < kBannerShape.size()) return no_banner;
  for (std::size_t i = 0; i < kBannerShape.size(); ++i) {
    if (!FitsShape(out[i], kBannerShape[i])) return no_banner;
  }
  // If the notice has no line end, this is npos; the count below is then still larger than what is
  // left, so substr takes the whole rest.
  const std::size_t notice_end = out.find('\r', kBannerShape.size());
  const std::string notice =
      out.substr(kBannerShape.size(), notice_end - kBannerShape.size());
  if (notice.find("lenx authors") == std::string::npos) return no_banner;
  return notice_end == std::string::npos ? "" : out.substr(notice_end);
}

// The text opens with two line ends: the first finishes the banner's notice, the second leaves a
// blank line. On Windows long has 32 bits, so a target there can be at most 2147483647.
std::string CutLine(const std::string& name, const char* where, long target) {
  return "\r\n\r\nCutting " + name + " from " + where + " down to " +
         std::to_string(target) + " bytes.\r\n";
}

std::string PadLine(const std::string& name, const char* where, long target) {
  return "\r\n\r\nPadding " + name + " at " + where + " up to " +
         std::to_string(target) + " bytes.\r\n";
}

// One line end in front is enough here, as this text follows a CutLine or PadLine that has already
// ended its own line.
std::string UndoneLine(const std::string& name) {
  return "\r\nUnable to write " + name + "; it keeps its old contents.\r\n";
}

const std::string kUndone = UndoneLine("DATA.BIN");

// Unlike the other texts, this one has no line end after it; adding one would break exact
// comparisons.
std::string RenameFailedLine(const std::string& name,
                             const std::string& backup) {
  return "\r\nUnable to rename " + name + " to " + backup;
}

// Operands are not quoted, so this is a label and not a command to run: {"-ce", "data.bin", "3"}
// gives "-ce data.bin 3".
std::string Joined(const std::vector<std::string>& operands) {
  std::string line;
  for (const std::string& operand : operands) {
    if (!line.empty()) line += ' ';
    line += operand;
  }
  return line.empty() ? "(none)" : line;
}

// Sorts by byte value, so capitals come first: DATA.BAK, data.BAK, data.txt. The list is taken by
// value and the caller's stays as it was.
std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

#ifdef _WIN32
std::uint64_t FileIdOf(const fs::path& path) {
  // Asking for no access rights is enough to query the file's information, and sharing everything
  // keeps out of the way of other handles. Without the backup-semantics flag a directory could not
  // be opened.
  const HANDLE file =
      CreateFileW(path.wstring().c_str(), 0,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION information{};
  const bool known = GetFileInformationByHandle(file, &information) != 0;
  (void)CloseHandle(file);
  if (!known) return 0;
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 2 and low 5 give 0x200000005.
  return (std::uint64_t{information.nFileIndexHigh} << 32) |
         information.nFileIndexLow;
}
#else
std::uint64_t FileIdOf(const fs::path& path) {
  struct stat status {};
  // stat follows symbolic links, so a link yields the inode of its target. Inode numbers tell
  // files apart only within one file system.
  return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// The caller closes the descriptor; the name stays in the directory after that.
int MakeSocket(const fs::path& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string name = path.string();
  // The name must leave room for its terminating zero, which the copy below includes: with Linux's
  // 108 bytes, 107 is the longest that fits.
  if (fd < 0 || name.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}
#endif

void CliTest::SetUp() {
  // ScratchParent is virtual, so a derived fixture can choose the place without replacing SetUp.
  directory_ = MakeScratchDirectory("lenx-test-", ScratchParent());
  ASSERT_FALSE(directory_.empty()) << "no test directory";
  // The unprivileged runs must be able to work in it too.
  fs::permissions(directory_, fs::perms::all);
}

void CliTest::TearDown() {
  // GoogleTest calls TearDown even after a fatal failure in SetUp, when there is no directory to
  // clear.
  if (directory_.empty()) return;
  // Directories made read-only by a test would keep their contents, and
  // Windows deletes no read-only file.
  std::error_code ignored;
  // A directory is visited before the iterator descends into it, so its permissions are back in
  // time for it to be entered. The error_code forms keep a failed cleanup from throwing.
  for (auto entry = fs::recursive_directory_iterator(directory_, ignored);
       entry != fs::recursive_directory_iterator(); entry.increment(ignored)) {
    // Setting permissions follows links, so without this a link could change a file outside the
    // test directory.
    if (entry->is_symlink(ignored)) continue;  // may lead nowhere, or round
    if (entry->is_directory(ignored) || entry->is_regular_file(ignored)) {
      fs::permissions(entry->path(), fs::perms::all, ignored);
    }
  }
  fs::remove_all(directory_, ignored);
  if (!faults_for_anyone_.empty()) fs::remove_all(faults_for_anyone_, ignored);
}

fs::path CliTest::ScratchParent() const { return fs::temp_directory_path(); }

fs::path CliTest::At(const std::string& name) const {
  // An absolute name replaces directory_ altogether, as the path operator / does.
  return directory_ / fs::u8path(name);
}

void CliTest::Write(const std::string& name, const std::string& bytes) {
  // The assertion leaves only this helper; the calling test is marked failed but goes on.
  ASSERT_TRUE(WriteBytes(At(name), bytes)) << name;
}

std::string CliTest::Read(const std::string& name) const {
  return ReadBytes(At(name), name);
}

bool CliTest::Exists(const std::string& name) const {
  std::error_code ignored;
  // The link itself is looked at, not its target, so a dangling link counts as existing.
  return fs::exists(fs::symlink_status(At(name), ignored));
}

std::vector<std::string> CliTest::Names(const std::string& under) const {
  return NamesIn(under.empty() ? directory_ : At(under));
}

RunResult CliTest::Run(const std::vector<std::string>& operands, RunAs run_as) {
  RunOptions options;
  options.run_as = run_as;
  return RunIn(directory_, operands, options);
}

RunResult CliTest::Run(const std::vector<std::string>& operands,
                       const RunOptions& options) {
  return RunIn(directory_, operands, options);
}

RunResult CliTest::RunIn(const fs::path& directory,
                         const std::vector<std::string>& operands,
                         const RunOptions& options) {
  RunResult result = RunLenx(directory.u8string(), operands, options);
  // Not fatal, so the caller still gets the result and can report what else differed.
  EXPECT_FALSE(result.timed_out) << "lenx did not finish";
  return result;
}

std::string CliTest::FaultLibrary() {
  const char* library = std::getenv("LENX_FAULTS");
  // An unset variable and an empty one both come out as "", which FaultsAvailable reads as no
  // library. The null check matters because a string cannot be built from a null pointer.
  return library != nullptr ? library : "";
}

std::vector<std::string> CliTest::WithFaults(std::vector<std::string> faults) {
  // With no faults the list stays empty, so lenx runs without the library preloaded.
  if (faults.empty()) return faults;
  faults.push_back("LD_PRELOAD=" + FaultLibrary());
  return faults;
}

std::vector<std::string> CliTest::WithFaultsForAnyone(
    std::vector<std::string> faults) {
  if (faults.empty()) return faults;
  // The copy is made on the first call and reused by later ones in the same test.
  if (faults_for_anyone_.empty()) {
    faults_for_anyone_ = MakeScratchDirectory("lenx-faults-");
    EXPECT_FALSE(faults_for_anyone_.empty()) << "no directory for the copy";
    std::error_code failed;
    // Mode 0755: another user needs search permission on the directory to load the library from
    // it.
    fs::permissions(faults_for_anyone_,
                    fs::perms::owner_all | fs::perms::group_read |
                        fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    failed);
    fs::copy_file(FaultLibrary(), faults_for_anyone_ / "faults.so", failed);
    EXPECT_FALSE(failed) << "cannot copy the fault library: "
                         << failed.message();
  }
  faults.push_back("LD_PRELOAD=" + (faults_for_anyone_ / "faults.so").string());
  return faults;
}

RunResult CliTest::RunWith(const std::vector<std::string>& faults,
                           const std::vector<std::string>& operands) {
  // Records the failure but still runs lenx; an empty fault list is an ordinary run and needs no
  // library.
  if (!faults.empty() && !FaultsAvailable()) {
    ADD_FAILURE() << "faults asked for, but LENX_FAULTS names no library";
  }
  RunOptions options;
  options.environment = WithFaults(faults);
  return Run(operands, options);
}

void FaultTest::SetUp() {
  CliTest::SetUp();
  // A failed assertion in CliTest::SetUp returns from that function only, so it has to be checked
  // for here before going on.
  if (HasFatalFailure()) return;
  if (!FaultsAvailable()) {
    GTEST_SKIP() << "LENX_FAULTS does not name the fault library";
  }
}

}  // namespace lenx::testing
