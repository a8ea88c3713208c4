// End-to-end on Windows only: names outside the ANSI code page, short (8.3)
// names, names in any case, the console's code page, devices and pipes,
// attributes, other programs' handles on the file, kills, and the lock
// between runs. The fixture and the runs are the other end-to-end tests'.
#include <gtest/gtest.h>
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max, not the macros
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli_fixture.h"

namespace lenx::testing {
namespace {

namespace fs = std::filesystem;

// The runs that fix a code page choose ones that show these names in
// different ways: UTF-8 shows every character, 437 (the console's usual
// one) and 1252 lack some, 932 spells 名前 in two bytes each.
constexpr unsigned kUtf8 = 65001;
constexpr unsigned kOem437 = 437;
constexpr unsigned kAnsi1252 = 1252;
constexpr unsigned kShiftJis = 932;

class WindowsCliTest : public CliTest {
 protected:
  using CliTest::Run;

  // Runs lenx in a console whose output code page is code_page.
  RunResult Run(const std::vector<std::string>& operands, unsigned code_page) {
    RunOptions options;
    options.console_code_page = code_page;
    return Run(operands, options);
  }

  // The name as lenx shows it: ASCII letters in capitals, the rest as is.
  static std::string Capitals(std::string name) {
    for (char& c : name) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return name;
  }

  // The short (8.3) name Windows gives name, or the name itself when the
  // file system gives none.
  std::string ShortNameOf(const std::string& name) const {
    const std::wstring full = At(name).wstring();
    wchar_t short_path[MAX_PATH];
    const DWORD length = GetShortPathNameW(full.c_str(), short_path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return name;
    return fs::path(short_path).filename().u8string();
  }
};

TEST_F(WindowsCliTest, EveryNameReachesItsOwnFileAndIsShownInTheCodePage) {
  struct Case {
    const char* name;
    // A file beside it that must stay as it is: where the ANSI code page
    // bends the name, the name it bends it into.
    const char* neighbour;
    unsigned code_page;
    const char* shown;  // the name in the progress line, in that code page
    const char* backup;
  } const cases[] = {
      {"ā.txt", "a.txt", kUtf8, "ā.TXT", "ā.BAK"},
      {"ā.txt", "a.txt", kOem437, "?.TXT", "ā.BAK"},
      {"ā.txt", "a.txt", kAnsi1252, "?.TXT", "ā.BAK"},
      {"名前.txt", "__.txt", kUtf8, "名前.TXT", "名前.BAK"},
      {"名前.txt", "__.txt", kOem437, "??.TXT", "名前.BAK"},
      {"名前.txt", "__.txt", kShiftJis, "\x96\xbc\x91\x4f.TXT", "名前.BAK"},
      // The trail byte of ッ is a small 'b' here: the name must be put in
      // capitals before it is converted, never after.
      {"ロッカー.txt", "__.txt", kShiftJis,
       "\x83\x8d\x83\x62\x83\x4a\x81\x5b.TXT", "ロッカー.BAK"},
      {"Ωmega é-名前.log", "Ωmega e-名前.log", kUtf8, "ΩMEGA é-名前.LOG",
       "Ωmega é-名前.BAK"},
      {"Ωmega é-名前.log", "Ωmega e-名前.log", kOem437,
       "\xea"
       "MEGA \x82-??.LOG",
       "Ωmega é-名前.BAK"},
      {"Ωmega é-名前.log", "Ωmega e-名前.log", kAnsi1252, "?MEGA \xe9-??.LOG",
       "Ωmega é-名前.BAK"},
      // Beyond the 16-bit range: a surrogate pair in UTF-16.
      {"😀 smile.txt", "smile.txt", kUtf8, "😀 SMILE.TXT", "😀 smile.BAK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " in code page " +
                 std::to_string(c.code_page));
    for (const std::string& name : Names()) fs::remove(At(name));
    Write(c.name, "0123456789");
    Write(c.neighbour, "neighbour");

    RunResult result = Run({"-cb", c.name, "4"}, c.code_page);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(AfterBanner(result), CutLine(c.shown, "start", 4));
    EXPECT_EQ(Read(c.name), "6789");
    EXPECT_EQ(Read(c.backup), "0123456789");

    result = Run({"-fe", c.name, "7", "33"}, c.code_page);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(AfterBanner(result), PadLine(c.shown, "end", 7));
    EXPECT_EQ(Read(c.name), "6789!!!");
    EXPECT_EQ(Read(c.backup), "6789");

    EXPECT_EQ(Read(c.neighbour), "neighbour");
    EXPECT_EQ(Names(), Sorted({c.name, c.backup, c.neighbour}));
  }
}

TEST_F(WindowsCliTest, ErrorLinesAreInTheCodePageToo) {
  struct Case {
    unsigned code_page;
    const char* shown;
  } const cases[] = {
      {kUtf8, "lenx: ā-名前.txt: "},
      {kOem437, "lenx: ?-??.txt: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code_page);
    const RunResult result = Run({"-cb", "ā-名前.txt", "4"}, c.code_page);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(AfterBanner(result), "\r\n");
    // The reason is the system's own text, on one line that ends in CR LF.
    const std::string& errors = result.errors;
    EXPECT_EQ(errors.compare(0, std::strlen(c.shown), c.shown), 0) << errors;
    EXPECT_GT(errors.size(), std::strlen(c.shown) + 2) << errors;
    EXPECT_EQ(errors.find("\r\n"), errors.size() - 2) << errors;
  }
  EXPECT_TRUE(Names().empty());
}

TEST_F(WindowsCliTest, AFileTypedByItsShortNameIsShownSoAndKeepsItsLongName) {
  // Beside it, a file whose short name may well be the short name's backup:
  // it is no backup of anything and must stay.
  Write("longfilename.txt", "0123456789");
  Write("long archive donk.bak", "unrelated");
  const std::string short_name = ShortNameOf("longfilename.txt");
  if (short_name == "longfilename.txt") {
    GTEST_SKIP() << "this file system gives no short names";
  }
  // Standard output shows the name as typed, in capitals; the backup is the
  // long name's, and is shown by it.
  const std::string shown = Capitals(short_name);
  struct Case {
    std::vector<std::string> operands;
    int status;
    std::string output;
    std::string contents;
  } const cases[] = {
      {{"-cb", short_name, "40"},
       2,
       "\r\n\r\n" + shown + " is not over 40 bytes.\r\n",
       "0123456789"},
      {{"-fe", short_name, "4", "46"},
       2,
       "\r\n\r\n" + shown + " is already longer than 4 bytes.\r\n",
       "0123456789"},
      {{"-cb", short_name, "8"}, 0, CutLine(shown, "start", 8), "23456789"},
      {{"-fe", short_name, "10", "46"},
       0,
       PadLine(shown, "end", 10),
       "23456789.."},
  };
  std::string before = "0123456789";
  std::string backup;  // none until the first rewrite
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.operands));
    const RunResult result = Run(c.operands);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(AfterBanner(result), c.output);
    if (c.status == 0) backup = before;
    EXPECT_EQ(Read("longfilename.txt"), c.contents);
    EXPECT_EQ(Read("long archive donk.bak"), "unrelated");
    if (backup.empty()) {
      EXPECT_EQ(Names(), Sorted({"long archive donk.bak", "longfilename.txt"}));
    } else {
      EXPECT_EQ(Read("longfilename.BAK"), backup);
      EXPECT_EQ(Names(), Sorted({"long archive donk.bak", "longfilename.BAK",
                                 "longfilename.txt"}));
    }
    before = c.contents;
  }
  // A switch refused names the backup by the long name it has.
  fs::permissions(
      At("longfilename.BAK"),
      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
      fs::perm_options::remove);
  const RunResult result = Run({"-cb", short_name, "4"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(AfterBanner(result),
            "\r\n" + RenameFailedLine(shown, "LONGFILENAME.BAK"));
  EXPECT_EQ(Read("longfilename.txt"), "23456789..");
}

TEST_F(WindowsCliTest, ABackupNameThatIsAnotherFilesShortNameIsRefused) {
  Write("long archive donk.bak", "unrelated");
  const std::string other_short = ShortNameOf("long archive donk.bak");
  if (other_short == "long archive donk.bak") {
    GTEST_SKIP() << "this file system gives no short names";
  }
  // A file named as the short name with .TXT for .BAK: its backup's name is
  // the other file's short name.
  const std::string stem = other_short.substr(0, other_short.rfind('.'));
  const std::string name = stem + ".TXT";
  Write(name, "0123456789");
  struct Case {
    std::vector<std::string> operands;
  } const cases[] = {
      {{"-cb", name, "4"}},
      {{"-fe", name, "20", "0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operands[0]);
    const RunResult result = Run(c.operands);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(AfterBanner(result),
              "\r\n\r\nUnable to rename " + name + " to " + stem + ".BAK");
    EXPECT_EQ(result.errors, "lenx: " + stem +
                                 ".BAK: is the short name of long archive "
                                 "donk.bak\r\n");
    EXPECT_EQ(Read(name), "0123456789");
    EXPECT_EQ(Read("long archive donk.bak"), "unrelated");
    EXPECT_EQ(Names(), Sorted({"long archive donk.bak", name}));
  }
}

TEST_F(WindowsCliTest, ANameThatWindowsTrimsIsRefusedForWhatItIs) {
  // Windows drops the dots and spaces that end a name: "a.txt." opens
  // a.txt, whose backup would then not be the one lenx names.
  Write("a.txt", "0123456789");
  for (const std::string typed : {"a.txt.", "a.txt ", "a.txt. .", "A.TXT."}) {
    SCOPED_TRACE("[" + typed + "]");
    const RunResult result = Run({"-ce", typed, "4"});
    EXPECT_EQ(result.status, 1);
    // Refused at the check: no backup name, made up or real, is shown.
    EXPECT_EQ(AfterBanner(result), "\r\n");
    EXPECT_EQ(result.errors,
              "lenx: " + typed + ": is another spelling of a.txt\r\n");
    EXPECT_EQ(Read("a.txt"), "0123456789");
    EXPECT_EQ(Names(), Sorted({"a.txt"}));
  }
  // One that reaches no file is not found, as the file it would open is
  // not, and nothing is made under it.
  const std::string missing_prefix = "lenx: b.txt: ";
  const RunResult missing = Run({"-fe", "b.txt", "4", "0"});
  ASSERT_EQ(missing.status, 1);
  ASSERT_EQ(missing.errors.rfind(missing_prefix, 0), 0u) << missing.errors;
  const std::string not_found = missing.errors.substr(missing_prefix.size());
  for (const std::string typed : {"b.txt.", "b.txt "}) {
    SCOPED_TRACE("[" + typed + "]");
    const RunResult result = Run({"-fe", typed, "4", "0"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(AfterBanner(result), "\r\n");
    EXPECT_EQ(result.errors, "lenx: " + typed + ": " + not_found);
    EXPECT_EQ(Names(), Sorted({"a.txt"}));
  }
}

TEST_F(WindowsCliTest, ANameTypedInAnotherCaseKeepsTheCaseItHasOnDisk) {
  // Shown as typed: capitals for ASCII letters only, so that the letters
  // typed in capitals beyond ASCII show as typed, not as they are on disk.
  struct Case {
    const char* on_disk;
    const char* typed;
    const char* shown;
    const char* backup;
  } const cases[] = {
      {"привет.txt", "ПРИВЕТ.txt", "ПРИВЕТ.TXT", "привет.BAK"},
      {"ПРИВЕТ.txt", "привет.Txt", "привет.TXT", "ПРИВЕТ.BAK"},
      {"Ωmega.log", "ωMEGA.log", "ωMEGA.LOG", "Ωmega.BAK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    for (const std::string& name : Names()) fs::remove(At(name));
    Write(c.on_disk, "0123456789");
    RunResult result = Run({"-cb", c.typed, "4"}, kUtf8);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(AfterBanner(result), CutLine(c.shown, "start", 4));
    result = Run({"-ce", c.typed, "40"}, kUtf8);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(AfterBanner(result),
              "\r\n\r\n" + std::string(c.shown) + " is not over 40 bytes.\r\n");
    EXPECT_EQ(Names(), Sorted({c.backup, c.on_disk}));
    EXPECT_EQ(Read(c.on_disk), "6789");
    EXPECT_EQ(Read(c.backup), "0123456789");
  }
  for (const std::string& name : Names()) fs::remove(At(name));

  Write("ReadMe.txt", "0123456789");
  RunResult result = Run({"-cb", "README.TXT", "6"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(AfterBanner(result), CutLine("README.TXT", "start", 6));
  EXPECT_EQ(Names(), Sorted({"ReadMe.BAK", "ReadMe.txt"}));
  EXPECT_EQ(Read("ReadMe.txt"), "456789");
  EXPECT_EQ(Read("ReadMe.BAK"), "0123456789");

  result = Run({"-fe", "readme.TXT", "8", "33"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(AfterBanner(result), PadLine("README.TXT", "end", 8));
  EXPECT_EQ(Names(), Sorted({"ReadMe.BAK", "ReadMe.txt"}));
  EXPECT_EQ(Read("ReadMe.txt"), "456789!!");
  EXPECT_EQ(Read("ReadMe.BAK"), "456789");
}

// Another program's handle on a file, opened with the access and sharing
// given, closed when the test is done with it.
class OtherProgramsHandle {
 public:
  OtherProgramsHandle(const fs::path& file, DWORD access, DWORD sharing)
      : handle_(CreateFileW(file.wstring().c_str(), access, sharing, nullptr,
                            OPEN_EXISTING, 0, nullptr)) {}
  OtherProgramsHandle(const OtherProgramsHandle&) = delete;
  OtherProgramsHandle& operator=(const OtherProgramsHandle&) = delete;
  ~OtherProgramsHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) (void)CloseHandle(handle_);
  }
  bool is_open() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// Whether the volume that holds directory replaces and removes the name of
// a file that is open, the POSIX way (Windows 10 on NTFS). Elsewhere (wine,
// FAT, older Windows) a rename replaces no file that another program has
// open, however it shares it.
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

// Every way another program may hold a file open: to read it, or to read
// and write it (as an editor does), each with every sharing.
struct HolderMode {
  DWORD access;
  DWORD sharing;
};

std::vector<HolderMode> EveryHolderMode() {
  std::vector<HolderMode> modes;
  for (const DWORD access :
       {DWORD{GENERIC_READ}, DWORD{GENERIC_READ | GENERIC_WRITE}}) {
    for (DWORD sharing = 0; sharing <= 7; ++sharing) {
      modes.push_back({access, sharing});
    }
  }
  return modes;
}

std::string Described(const HolderMode& mode) {
  std::string text =
      (mode.access & GENERIC_WRITE) != 0 ? "read and write" : "read";
  text += ", sharing";
  if ((mode.sharing & FILE_SHARE_READ) != 0) text += " read";
  if ((mode.sharing & FILE_SHARE_WRITE) != 0) text += " write";
  if ((mode.sharing & FILE_SHARE_DELETE) != 0) text += " delete";
  if (mode.sharing == 0) text += " nothing";
  return text;
}

TEST_F(WindowsCliTest, AFileHeldSoThatItsNameCannotBeReplacedIsRefusedAtOnce) {
  // A handle that the switch of names could not pass is found at the
  // check, before anything is made: one that shares no deletion (as the C
  // runtime's fopen opens it), or no writing, which the flush of the old
  // contents needs, and where names do not go at once, any handle that
  // reads or writes. The run that follows while it is still held (a retry,
  // say) is refused the same way, and says nothing else.
  const bool at_once = NamesGoAtOnceIn(directory_);
  const std::vector<std::string> operands[] = {{"-cb", "data.txt", "4"},
                                               {"-fe", "data.txt", "12", "0"}};
  for (const HolderMode& mode : EveryHolderMode()) {
    SCOPED_TRACE(Described(mode));
    for (const std::string& name : Names()) fs::remove(At(name));
    Write("data.txt", "0123456789");
    Write("data.BAK", "an older backup");
    const bool refused =
        !at_once || mode.sharing != (FILE_SHARE_READ | FILE_SHARE_WRITE |
                                     FILE_SHARE_DELETE);
    {
      const OtherProgramsHandle other(At("data.txt"), mode.access,
                                      mode.sharing);
      ASSERT_TRUE(other.is_open());
      for (const std::vector<std::string>& run : operands) {
        SCOPED_TRACE(Joined(run));
        const RunResult result = Run(run);
        if (!refused) {
          EXPECT_EQ(result.status, 0) << result.errors;
          continue;
        }
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(AfterBanner(result), "\r\n");
        EXPECT_EQ(result.errors,
                  "lenx: data.txt: is open in another program\r\n");
        EXPECT_EQ(Names(), Sorted({"data.BAK", "data.txt"}));
      }
    }
    if (refused) {
      // Read once that program lets go, as its sharing may forbid reading.
      EXPECT_EQ(Read("data.txt"), "0123456789");
      EXPECT_EQ(Read("data.BAK"), "an older backup");
      // And then the same run goes through.
      const RunResult result = Run(operands[0]);
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.errors, "");
      EXPECT_EQ(Read("data.txt"), "6789");
      EXPECT_EQ(Read("data.BAK"), "0123456789");
    } else {
      EXPECT_EQ(Read("data.txt"), std::string("6789") + std::string(8, '\0'));
      EXPECT_EQ(Read("data.BAK"), "6789");
    }
    EXPECT_EQ(Names(), Sorted({"data.BAK", "data.txt"}));
  }
}

TEST_F(WindowsCliTest, AnOlderBackupHeldSoThatItCannotBeReplacedIsNamed) {
  // The same of the older backup, which the switch replaces: refused
  // before the new contents are made, with "Unable to rename", and
  // the reason names the backup, the file that stands in the way.
  const bool at_once = NamesGoAtOnceIn(directory_);
  for (const HolderMode& mode : EveryHolderMode()) {
    SCOPED_TRACE(Described(mode));
    for (const std::string& name : Names()) fs::remove(At(name));
    Write("data.txt", "0123456789");
    Write("data.BAK", "an older backup");
    const bool refused = !at_once || (mode.sharing & FILE_SHARE_DELETE) == 0;
    RunResult result;
    {
      const OtherProgramsHandle other(At("data.BAK"), mode.access,
                                      mode.sharing);
      ASSERT_TRUE(other.is_open());
      result = Run({"-cb", "data.txt", "4"});
    }
    if (!refused) {
      EXPECT_EQ(result.status, 0) << result.errors;
      EXPECT_EQ(Read("data.txt"), "6789");
      EXPECT_EQ(Read("data.BAK"), "0123456789");
    } else {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(AfterBanner(result),
                "\r\n" + RenameFailedLine("DATA.TXT", "DATA.BAK"));
      EXPECT_EQ(result.errors,
                "lenx: data.BAK: is open in another program\r\n");
      EXPECT_EQ(Read("data.txt"), "0123456789");
      EXPECT_EQ(Read("data.BAK"), "an older backup");
    }
    EXPECT_EQ(Names(), Sorted({"data.BAK", "data.txt"}));
  }
}

TEST_F(WindowsCliTest, ASwitchThatFailsKeepsTheFileAndTheOlderBackup) {
  // A handle that only looks at the older backup's attributes escapes every
  // look that sharing allows, yet a rename that does not go at once cannot
  // replace the file it holds: that shows only at the last step of the
  // switch, and every step is undone. Where names go at once, the switch
  // passes it.
  Write("data.txt", "0123456789");
  Write("data.BAK", "an older backup");
  {
    const OtherProgramsHandle other(
        At("data.BAK"), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_TRUE(other.is_open());
    for (const std::vector<std::string>& operands :
         {std::vector<std::string>{"-cb", "data.txt", "4"},
          std::vector<std::string>{"-fe", "data.txt", "12", "0"}}) {
      SCOPED_TRACE(Joined(operands));
      const RunResult result = Run(operands);
      const std::string progress = operands[0] == "-cb"
                                       ? CutLine("DATA.TXT", "start", 4)
                                       : PadLine("DATA.TXT", "end", 12);
      if (result.status == 0 && NamesGoAtOnceIn(directory_)) {
        EXPECT_EQ(AfterBanner(result), progress);
        break;
      }
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(AfterBanner(result),
                progress + RenameFailedLine("DATA.TXT", "DATA.BAK"));
      EXPECT_EQ(result.errors.compare(0, 16, "lenx: data.txt: "), 0)
          << result.errors;
      EXPECT_EQ(Read("data.txt"), "0123456789");
      EXPECT_EQ(Read("data.BAK"), "an older backup");
      EXPECT_EQ(Names(), Sorted({"data.BAK", "data.txt"}));
    }
  }
  // Once that program lets go, the same run goes through.
  if (Read("data.txt") == "0123456789") {
    const RunResult result = Run({"-cb", "data.txt", "4"});
    EXPECT_EQ(result.status, 0);
  }
  EXPECT_EQ(Read("data.txt"), "6789");
  EXPECT_EQ(Read("data.BAK"), "0123456789");
  EXPECT_EQ(Names(), Sorted({"data.BAK", "data.txt"}));
}

TEST_F(WindowsCliTest, ASecondNameKeptByAnotherProgramsHandleIsNoStoppedRun) {
  // Where names do not go at once, a removed second name of a file stays
  // while another program has the file open: what a failed switch leaves
  // when a program opens the file at its last moment. A run while that
  // program holds it is refused for that and says nothing of a stopped run;
  // once it lets go, the name is gone and the run finds nothing to finish.
  Write("data.txt", "0123456789");
  fs::create_hard_link(At("data.txt"), At("data.txt.lenx-old"));
  {
    const OtherProgramsHandle other(
        At("data.txt"), GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_TRUE(other.is_open());
    ASSERT_TRUE(DeleteFileW(At("data.txt.lenx-old").wstring().c_str()));
    if (Exists("data.txt.lenx-old")) {
      const RunResult result = Run({"-cb", "data.txt", "4"});
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(AfterBanner(result), "\r\n");
      EXPECT_EQ(result.errors,
                "lenx: data.txt: is open in another program\r\n");
      EXPECT_EQ(Read("data.txt"), "0123456789");
    }
  }
  EXPECT_EQ(Names(), Sorted({"data.txt"}));
  const RunResult result = Run({"-cb", "data.txt", "4"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(Read("data.txt"), "6789");
  EXPECT_EQ(Read("data.BAK"), "0123456789");
  EXPECT_EQ(Names(), Sorted({"data.BAK", "data.txt"}));
}

TEST_F(WindowsCliTest, TheFilesNameHoldsAWholeFileThroughoutTheRewrite) {
  // Looked at again and again while a large pad runs, the name holds the
  // old file or the new one, never nothing and never a half-made file.
  // Attributes are read without opening the file, so the looking cannot
  // stand in the switch's way.
  constexpr std::uint64_t kOld = 8u << 20;
  constexpr std::uint64_t kNew = 40u << 20;
  Write("big.bin", SomeBytes(kOld, 9));
  const std::wstring path = At("big.bin").wstring();
  std::atomic<bool> done{false};
  std::uint64_t looks = 0;
  std::uint64_t missing = 0;
  std::vector<std::uint64_t> odd_sizes;
  std::thread looker([&] {
    while (!done) {
      WIN32_FILE_ATTRIBUTE_DATA data;
      ++looks;
      if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        ++missing;
        continue;
      }
      const std::uint64_t size =
          (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
      if (size != kOld && size != kNew && odd_sizes.size() < 10) {
        odd_sizes.push_back(size);
      }
    }
  });
  const RunResult result = Run({"-fb", "big.bin", std::to_string(kNew), "0"});
  done = true;
  looker.join();
  EXPECT_EQ(result.status, 0);
  EXPECT_GT(looks, 0u);
  EXPECT_EQ(missing, 0u);
  EXPECT_TRUE(odd_sizes.empty())
      << odd_sizes.size() << " odd sizes, the first " << odd_sizes.front();
  EXPECT_EQ(fs::file_size(At("big.bin")), kNew);
  EXPECT_EQ(fs::file_size(At("big.BAK")), kOld);
  EXPECT_EQ(Names(), Sorted({"big.BAK", "big.bin"}));
}

// Starts lenx on operands in directory and ends it as a killed process
// ends, delay milliseconds later, unless it has ended by then.
void KillLenxAfter(const fs::path& directory,
                   const std::vector<std::string>& operands,
                   std::chrono::milliseconds delay) {
  LenxProcess run = StartLenx(directory.u8string(), operands);
  if (!run.EndsWithin(delay)) run.Kill();
  EXPECT_FALSE(run.Wait().timed_out);
}

TEST_F(WindowsCliTest, AKilledRunAndItsRetryNeverLoseTheOldBytes) {
  // Killed at moments spread over a large pad, then run again as a user
  // would: the old bytes are whole under the file's name, or under the
  // old contents' working name with the new bytes whole under the file's;
  // and the retry ends with the new file and the old bytes as its backup.
  const std::string old_contents = SomeBytes(2u << 20, 11);
  // Large enough that a run takes a while, small enough that reading it
  // back a few times a round stays quick under wine on a busy machine.
  constexpr std::size_t kPadded = 24u << 20;
  const std::string length = std::to_string(kPadded);
  const std::vector<std::string> operands = {"-fe", "big.bin", length, "7"};
  // The kills are spread over what one whole run takes here.
  Write("big.bin", old_contents);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(Run(operands).status, 0);
  const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - started)
                         .count();
  int mid_run = 0;
  const auto test_started = std::chrono::steady_clock::now();
  for (int step = 0; step < 12; ++step) {
    // Bounded in time as well as in rounds: a slow machine gets fewer.
    if (step >= 4 && std::chrono::steady_clock::now() - test_started >
                         std::chrono::seconds(30)) {
      break;
    }
    const auto delay = std::chrono::milliseconds(whole * step / 10);
    SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " ms of " +
                 std::to_string(whole));
    for (const std::string& name : Names()) fs::remove(At(name));
    Write("big.bin", old_contents);
    KillLenxAfter(directory_, operands, delay);
    const std::string now = Read("big.bin");
    if (Names() != Sorted({"big.BAK", "big.bin"})) ++mid_run;
    if (now.size() == old_contents.size()) {
      EXPECT_TRUE(now == old_contents);
    } else {
      EXPECT_EQ(now.size(), kPadded);
      const std::string kept = fs::exists(At("big.BAK"))
                                   ? Read("big.BAK")
                                   : Read("big.bin.lenx-old");
      EXPECT_TRUE(kept == old_contents);
    }

    // Status 2 when the killed run had switched the names already: the
    // retry finishes that switch and finds the file long enough. Killed
    // just after the new contents took the file's name, their working name
    // is still a second name of theirs, which tells the retry so.
    const RunResult retry = Run(operands);
    EXPECT_TRUE(retry.status == 0 || retry.status == 2) << retry.status;
    const std::string padded = Read("big.bin");
    EXPECT_EQ(padded.size(), kPadded);
    EXPECT_TRUE(padded.compare(0, old_contents.size(), old_contents) == 0);
    EXPECT_EQ(padded.find_first_not_of('\x07', old_contents.size()),
              std::string::npos);
    EXPECT_TRUE(Read("big.BAK") == old_contents);
    EXPECT_EQ(Names(), Sorted({"big.BAK", "big.bin"}));
  }
  // How many kills came while the run was under way, for whoever reads the
  // test's output; the timing is the machine's.
  RecordProperty("killed_mid_run", mid_run);
}

// Windows keeps a removed name of a file that is open until it is closed:
// the second name a stopped run left is still seen once the next run has
// removed it, and must not stop that run.
TEST_F(WindowsCliTest, ASecondNameThatAStoppedRunLeftIsRemovedByTheNext) {
  Write("data.txt", "0123456789");
  fs::create_hard_link(At("data.txt"), At("data.txt.lenx-old"));
  const RunResult result = Run({"-ce", "data.txt", "4"});
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(AfterBanner(result), CutLine("DATA.TXT", "end", 4));
  EXPECT_NE(result.errors.find("removed what a run that was stopped left"),
            std::string::npos)
      << result.errors;
  EXPECT_EQ(Read("data.txt"), "0123");
  EXPECT_EQ(Read("data.BAK"), "0123456789");
  EXPECT_EQ(Names(), Sorted({"data.BAK", "data.txt"}));
}

// One call of lenx's, as lenx_traced logs it (tests/win32_call_log.cc).
struct LoggedCall {
  std::string function;
  std::vector<std::string> arguments;  // names in UTF-8, numbers in hex
  std::uint64_t result = 0;

  // ~0 for an argument that is no number.
  std::uint64_t Number(std::size_t i) const {
    if (i >= arguments.size() || arguments[i].empty() ||
        arguments[i].find_first_not_of("0123456789abcdef") !=
            std::string::npos) {
      return ~std::uint64_t{0};
    }
    return std::stoull(arguments[i], nullptr, 16);
  }
  const std::string& Name(std::size_t i) const {
    static const std::string none;
    return i < arguments.size() ? arguments[i] : none;
  }
};

std::vector<LoggedCall> CallsLoggedIn(const fs::path& log) {
  std::vector<LoggedCall> calls;
  const std::string text = ReadBytes(log, "the call log");
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::vector<std::string> fields;
    std::size_t field = start;
    while (field <= end) {
      std::size_t tab = text.find('\t', field);
      if (tab == std::string::npos || tab > end) tab = end;
      fields.push_back(text.substr(field, tab - field));
      field = tab + 1;
    }
    start = end + 1;
    if (fields.size() < 3 || fields[fields.size() - 2] != "->") continue;
    LoggedCall call;
    call.function = fields[0];
    call.arguments.assign(fields.begin() + 1, fields.end() - 2);
    call.result = std::stoull(fields.back(), nullptr, 16);
    calls.push_back(std::move(call));
  }
  return calls;
}

class CallLogTest : public WindowsCliTest {
 protected:
  void SetUp() override {
    WindowsCliTest::SetUp();
    log_ = fs::u8path(directory_.u8string() + ".calls.log");
  }
  void TearDown() override {
    fs::remove(log_);
    WindowsCliTest::TearDown();
  }

  // Runs lenx_traced with operands, and gives the calls it logged.
  std::vector<LoggedCall> RunLogged(const std::vector<std::string>& operands,
                                    RunResult* result) {
    fs::remove(log_);
    RunOptions options;
    options.environment = {"LENX_CALL_LOG=" + log_.u8string()};
    *result = Run(operands, options);
    return CallsLoggedIn(log_);
  }

  // Beside the test's directory, so that it is no name in it.
  fs::path log_;
};

TEST_F(CallLogTest, TheNewContentsAreOnTheDiskBeforeAnyNameChanges) {
  // Nothing of a power cut shows under wine, but what lenx asks of the
  // system does: the new file flushed once it is whole and before any name
  // changes, and every rename returning only once it is on the disk.
  const struct Case {
    std::vector<std::string> operands;
    std::string contents;
    std::string backup;
  } cases[] = {
      {{"-cb", "data.txt", "6"}, "456789", "0123456789"},
      {{"-fe", "data.txt", "9", "46"}, "456789...", "456789"},
  };
  Write("data.txt", "0123456789");
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.operands));
    RunResult result;
    const std::vector<LoggedCall> calls = RunLogged(c.operands, &result);
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(Read("data.txt"), c.contents);
    EXPECT_EQ(Read("data.BAK"), c.backup);
    EXPECT_EQ(Names(), Sorted({"data.BAK", "data.txt"}));

    // The new file, made under its working name.
    std::size_t made = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const LoggedCall& call = calls[i];
      if (call.function == "CreateFileW" &&
          call.Name(0) == "data.txt.lenx-new" && call.Number(3) == CREATE_NEW &&
          call.result !=
              reinterpret_cast<std::uintptr_t>(INVALID_HANDLE_VALUE)) {
        EXPECT_EQ(made, calls.size()) << "a second new file at call " << i;
        made = i;
      }
    }
    ASSERT_LT(made, calls.size())
        << "no new file among " << calls.size() << " calls logged";
    // The old contents, about to be the only copy of what a cut drops, are
    // flushed too, through any handle on the file.
    std::vector<std::uint64_t> on_old;
    std::size_t old_flushed = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const LoggedCall& call = calls[i];
      if (call.function == "CreateFileW" && call.Name(0) == "data.txt") {
        on_old.push_back(call.result);
      } else if (call.function == "ReOpenFile" &&
                 std::count(on_old.begin(), on_old.end(), call.Number(0))) {
        on_old.push_back(call.result);
      } else if (call.function == "FlushFileBuffers" && call.result != 0 &&
                 std::count(on_old.begin(), on_old.end(), call.Number(0))) {
        old_flushed = std::min(old_flushed, i);
      } else if (call.function == "CloseHandle") {
        on_old.erase(std::remove(on_old.begin(), on_old.end(), call.Number(0)),
                     on_old.end());
      }
      if (call.function == "MoveFileExW" ||
          call.function == "CreateHardLinkW") {
        EXPECT_LT(old_flushed, i) << "a name changed before the old "
                                     "contents were flushed";
        break;
      }
    }
    const std::uint64_t file = calls[made].result;
    std::size_t last_change = made;
    std::size_t flushed = calls.size();
    std::size_t closed = calls.size();
    std::size_t first_name_change = calls.size();
    std::vector<std::string> renamed_to;
    for (std::size_t i = made + 1; i < calls.size(); ++i) {
      const LoggedCall& call = calls[i];
      const bool on_file = closed == calls.size() && call.Number(0) == file;
      if (on_file && (call.function == "WriteFile" ||
                      call.function == "SetFileInformationByHandle")) {
        last_change = i;
      }
      if (on_file && call.function == "FlushFileBuffers" && call.result != 0) {
        flushed = i;
      }
      if (on_file && call.function == "CloseHandle") closed = i;
      if (call.function == "MoveFileExW" ||
          call.function == "CreateHardLinkW") {
        first_name_change = std::min(first_name_change, i);
      }
      if (call.function == "MoveFileExW") {
        EXPECT_NE(call.Number(2) & MOVEFILE_WRITE_THROUGH, 0u)
            << call.Name(0) << " to " << call.Name(1);
        EXPECT_EQ(call.Number(2) & MOVEFILE_COPY_ALLOWED, 0u);
        renamed_to.push_back(call.Name(1));
      }
    }
    ASSERT_LT(flushed, calls.size()) << "the new file was never flushed";
    EXPECT_LT(last_change, flushed) << "changed at call " << last_change
                                    << " after its flush at " << flushed;
    EXPECT_LT(flushed, closed);
    EXPECT_LT(flushed, first_name_change);
    EXPECT_NE(std::find(renamed_to.begin(), renamed_to.end(), "data.txt"),
              renamed_to.end());
    EXPECT_NE(std::find(renamed_to.begin(), renamed_to.end(), "data.BAK"),
              renamed_to.end());
  }
}

TEST_F(CallLogTest, ARenameThroughAHandleOfItsOwnWritesThroughToo) {
  // The rename that can pass a file open elsewhere goes through a handle of
  // its own, which is opened to write through. Lenx tries it where a rename
  // finds the name it replaces held open; a handle that only looks at the
  // older backup's attributes holds it so where names do not go at once,
  // and wine's rename then fails too.
  Write("data.txt", "0123456789");
  Write("data.BAK", "an older backup");
  const OtherProgramsHandle other(
      At("data.BAK"), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_TRUE(other.is_open());
  RunResult result;
  const std::vector<LoggedCall> calls =
      RunLogged({"-cb", "data.txt", "4"}, &result);
  int renaming_handles = 0;
  for (const LoggedCall& call : calls) {
    if (call.function == "CreateFileW" &&
        call.Number(1) == (DELETE | SYNCHRONIZE)) {
      ++renaming_handles;
      EXPECT_NE(call.Number(4) & FILE_FLAG_WRITE_THROUGH, 0u) << call.Name(0);
    }
    if (call.function == "MoveFileExW") {
      EXPECT_NE(call.Number(2) & MOVEFILE_WRITE_THROUGH, 0u)
          << call.Name(0) << " to " << call.Name(1);
    }
  }
  if (result.status == 0) {
    // The ordinary rename replaced it after all.
    EXPECT_EQ(Read("data.txt"), "6789");
    if (renaming_handles == 0) {
      GTEST_SKIP() << "this system replaced the held backup by an ordinary "
                      "rename";
    }
  } else {
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(Read("data.txt"), "0123456789");
    EXPECT_EQ(Read("data.BAK"), "an older backup");
    EXPECT_EQ(Names(), Sorted({"data.BAK", "data.txt"}));
  }
  EXPECT_GT(renaming_handles, 0);
}

TEST_F(WindowsCliTest, WithoutStandardHandlesNoTextGoesIntoTheFile) {
  // A C runtime may hand a new file the lowest free descriptor, which is
  // standard output's when lenx starts without that handle; the console
  // text would then be written into the file. Wine's C runtime keeps those
  // descriptors, so under wine this shows only that lenx rewrites, refuses
  // and reports its status as ever without them.
  const struct Case {
    std::vector<std::string> operands;
    std::string contents;
    std::string backup;
  } cases[] = {
      {{"-cb", "data.bin", "6"}, "456789", "0123456789"},
      {{"-fe", "data.bin", "9", "46"}, "456789...", "456789"},
      {{"-cb", "missing.bin", "1"}, "456789...", "456789"},  // status 1
  };
  Write("data.bin", "0123456789");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operands[0] + " " + c.operands[1]);
    RunOptions options;
    options.without_output_handles = true;
    const RunResult result = Run(c.operands, options);
    EXPECT_EQ(result.status, c.operands[1] == "data.bin" ? 0 : 1);
    EXPECT_EQ(Read("data.bin"), c.contents);
    EXPECT_EQ(Read("data.BAK"), c.backup);
    EXPECT_EQ(Names(), Sorted({"data.BAK", "data.bin"}));
  }
}

// The lock every lenx run takes on the directory of its file, as
// LockDirectoryOf names it: by the directory's volume and file index.
std::wstring LockNameFor(const fs::path& directory) {
  const HANDLE handle =
      CreateFileW(directory.wstring().c_str(), 0,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION information{};
  const bool known = handle != INVALID_HANDLE_VALUE &&
                     GetFileInformationByHandle(handle, &information);
  if (handle != INVALID_HANDLE_VALUE) (void)CloseHandle(handle);
  if (!known) return {};
  wchar_t name[80];
  (void)swprintf(
      name, 80, L"Global\\lenx-directory-%016llx-%08lx%08lx",
      static_cast<unsigned long long>(information.dwVolumeSerialNumber),
      information.nFileIndexHigh, information.nFileIndexLow);
  return name;
}

TEST_F(WindowsCliTest, ARunWaitsForAnotherRunInTheDirectoryAndThenGivesUp) {
  Write("data.bin", "0123456789");
  const std::wstring lock_name = LockNameFor(directory_);
  ASSERT_FALSE(lock_name.empty());
  const HANDLE lock = CreateMutexW(nullptr, TRUE, lock_name.c_str());
  ASSERT_NE(lock, nullptr);
  ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

  // The directory is typed by its short name: its identity is what counts,
  // not how it is spelt.
  wchar_t short_directory[MAX_PATH];
  const DWORD length = GetShortPathNameW(directory_.wstring().c_str(),
                                         short_directory, MAX_PATH);
  ASSERT_TRUE(length > 0 && length < MAX_PATH);
  const std::string typed = fs::path(short_directory).u8string() + "\\data.bin";
  const auto started = std::chrono::steady_clock::now();
  RunResult result = Run({"-cb", typed, "4"});
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(AfterBanner(result), "\r\n");
  EXPECT_EQ(result.errors,
            "lenx: " + typed +
                ": its directory is locked, by another lenx run or another "
                "program\r\n");
  EXPECT_GE(waited, std::chrono::seconds(2));
  EXPECT_EQ(Read("data.bin"), "0123456789");
  EXPECT_EQ(Names(), std::vector<std::string>{"data.bin"});

  (void)ReleaseMutex(lock);
  (void)CloseHandle(lock);
  result = Run({"-cb", "data.bin", "4"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(Read("data.bin"), "6789");
  EXPECT_EQ(Read("data.BAK"), "0123456789");
}

TEST_F(WindowsCliTest, ANameInAnyCaseIsTheFile) {
  Write("MyLog.log", "abcdef");
  Write("MYLOG.bak", "an older backup");
  const RunResult result = Run({"-cb", "mylog.LOG", "2"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(AfterBanner(result), CutLine("MYLOG.LOG", "start", 2));
  // The file keeps the name it has on disk. The older backup is replaced
  // whatever its case; which case the replaced name keeps is the file
  // system's business (NTFS takes lenx's, wine keeps the old one).
  const std::vector<std::string> names = Names();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1], "MyLog.log");
  EXPECT_TRUE(names[0] == "MYLOG.bak" || names[0] == "MyLog.BAK") << names[0];
  EXPECT_EQ(Read("MyLog.log"), "ef");
  EXPECT_EQ(Read(names[0]), "abcdef");
}

TEST_F(WindowsCliTest, ReadOnlyFilesAreRefusedAndAttributesKept) {
  const auto make_read_only = [this](const std::string& name) {
    fs::permissions(At(name),
                    fs::perms::owner_write | fs::perms::group_write |
                        fs::perms::others_write,
                    fs::perm_options::remove);
  };
  // The read-only attribute is what Windows has of permissions: such a file
  // cannot be opened for update.
  Write("locked.txt", "0123456789");
  make_read_only("locked.txt");
  RunResult result = Run({"-cb", "locked.txt", "3"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(AfterBanner(result), "\r\n");
  EXPECT_EQ(Read("locked.txt"), "0123456789");

  // Nor can a read-only old backup be replaced, which is known before the
  // new contents are made.
  Write("data.txt", "0123456789");
  Write("data.BAK", "an older backup");
  make_read_only("data.BAK");
  result = Run({"-cb", "data.txt", "3"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(AfterBanner(result),
            "\r\n\r\nUnable to rename DATA.TXT to DATA.BAK");
  EXPECT_EQ(Read("data.txt"), "0123456789");
  EXPECT_EQ(Read("data.BAK"), "an older backup");
  EXPECT_EQ(Names(),
            (std::vector<std::string>{"data.BAK", "data.txt", "locked.txt"}));

  // The rewritten file keeps the attributes a user set, and gains none.
  constexpr DWORD kWatched =
      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  for (const DWORD attributes :
       {DWORD{0}, DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_SYSTEM},
        DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM}}) {
    SCOPED_TRACE(attributes);
    fs::remove(At("shy.txt"));
    fs::remove(At("shy.BAK"));
    Write("shy.txt", "0123456789");
    const std::string path = At("shy.txt").string();
    ASSERT_TRUE(SetFileAttributesA(
        path.c_str(), attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL));
    if ((GetFileAttributesA(path.c_str()) & kWatched) != attributes) {
      GTEST_SKIP() << "this file system does not keep these attributes";
    }
    EXPECT_EQ(Run({"-ce", "shy.txt", "4"}).status, 0);
    EXPECT_EQ(Read("shy.txt"), "0123");
    EXPECT_EQ(GetFileAttributesA(path.c_str()) & kWatched, attributes);
  }
}

// What else a name may lead to on Windows; the kinds that both hosts
// refuse are links_test.cc's.
TEST_F(WindowsCliTest, DevicesAndPipesAreNoFilesToOpenForUpdate) {
  fs::create_directory(At("folder.d"));
  std::vector<std::vector<std::string>> cases;
  // Devices answer to these names in every directory, in any case and with
  // any extension.
  for (const char* device : {"NUL", "nul", "CON", "con", "AUX", "PRN", "COM1",
                             "LPT1", "con.txt", "Nul.log", "COM9.dat"}) {
    cases.push_back({"-cb", device, "0"});
  }
  cases.push_back({"-fe", "folder.d\\NUL", "10", "0"});
  cases.push_back({"-cb", "folder.d\\", "0"});
  for (const auto& operands : cases) {
    SCOPED_TRACE(Joined(operands));
    const RunResult result = Run(operands);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(AfterBanner(result), "\r\n");
    EXPECT_EQ(result.errors,
              "lenx: " + operands[1] + ": not a regular file\r\n");
  }
  // A named pipe whose server waits opens at once, and is no file either.
  const std::string pipe_name =
      "\\\\.\\pipe\\lenx-test-" + std::to_string(GetCurrentProcessId());
  const HANDLE pipe =
      CreateNamedPipeA(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1,
                       4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  const RunResult result = Run({"-cb", pipe_name, "0"});
  (void)CloseHandle(pipe);  // nothing was ever written to it
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(AfterBanner(result), "\r\n");
  EXPECT_NE(result.errors.find("lenx: " + pipe_name + ": "), std::string::npos)
      << result.errors;
  EXPECT_EQ(Names(), std::vector<std::string>{"folder.d"});
}

}  // namespace
}  // namespace lenx::testing
