#include "working_names.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "host.h"
#include "host_defaults/utf16.h"

namespace lenx {
namespace {

TEST(BackupNameFor, ReplacesTheLastExtensionOfTheFileItself) {
  struct Case {
    const char* path;
    const char* backup;
  } const cases[] = {
      {"MYLOG.LOG", "MYLOG.BAK"},
      {"mylog.log", "mylog.BAK"},  // the name is used as typed
      {"MYLOG", "MYLOG.BAK"},
      {"archive.tar.gz", "archive.tar.BAK"},
      {"trailing.", "trailing.BAK"},
      // Leading dots belong to the name, so dotfiles never share a backup.
      {".profile", ".profile.BAK"},
      {".bashrc", ".bashrc.BAK"},
      {".config.old", ".config.BAK"},
      {"..x", "..x.BAK"},
      {"logs/.bashrc", "logs/.bashrc.BAK"},
      {"../.bashrc", "../.bashrc.BAK"},
      {"X.BAK", "X.BAK"},  // names the file itself; the rewriter refuses it
      {"logs/mylog.log", "logs/mylog.BAK"},
      // A dot in a directory must not move the backup into another one.
      {"v1.2/mylog", "v1.2/mylog.BAK"},
      {"./mylog", "./mylog.BAK"},
      {"../mylog", "../mylog.BAK"},
      {"/var/log.d/app.log", "/var/log.d/app.BAK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(BackupNameFor(c.path), c.backup);
  }
}

TEST(BackupNameFor, KnowsThisHostsSeparators) {
  struct Case {
    const char* path;
    const char* backup;
  } const cases[] = {
#ifdef _WIN32
      {"logs\\mylog.log", "logs\\mylog.BAK"},
      {"v1.2\\mylog", "v1.2\\mylog.BAK"},
      {"v1.2/logs\\mylog", "v1.2/logs\\mylog.BAK"},
      {"C:mylog", "C:mylog.BAK"},
      {"C:mylog.log", "C:mylog.BAK"},
      {"C:\\v1.2\\mylog", "C:\\v1.2\\mylog.BAK"},
      {"\\\\server\\share.d\\mylog", "\\\\server\\share.d\\mylog.BAK"},
#else
      // A backslash is part of the name here, so this dot is the file's own.
      {"v1.2\\mylog", "v1.BAK"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(BackupNameFor(c.path), c.backup);
  }
}

// A name's length as this host's limit counts it, worked out apart from the
// rewriter's own count.
std::size_t LengthOnThisHost(const std::string& name) {
  return kNamesCountUtf16Units ? Utf16FromUtf8(name).size() : name.size();
}

bool IsWholeUtf8(std::string_view text) {
  return Utf8FromUtf16(Utf16FromUtf8(text)) == text;
}

TEST(WorkingNames, ANameWithRoomKeepsItAndTheSuffix) {
  const std::string name(246, 'a');  // 246 + 9 = 255
  EXPECT_EQ(NewContentsNameFor(name, 255), name + ".lenx-new");
  EXPECT_EQ(OldContentsNameFor(name, 255), name + ".lenx-old");
  // No limit at all.
  const std::string longer(400, 'b');
  EXPECT_EQ(NewContentsNameFor(longer, 0), longer + ".lenx-new");
}

TEST(WorkingNames, ALongerNameGetsAShortFormOfItsOwn) {
  // Two bytes and one UTF-16 unit each; four bytes and two units each.
  const std::string two_bytes = "\xc3\xa9";
  const std::string four_bytes = "\xf0\x9f\x98\x80";
  // One byte first, so that no limit falls between two characters by luck.
  std::string accented = "a";
  while (accented.size() < 250) accented += two_bytes;
  std::string emoji = "a";
  while (emoji.size() < 252) emoji += four_bytes;
  std::string more_emoji = "a";  // too long in UTF-16 units too
  while (more_emoji.size() < 124 * 4) more_emoji += four_bytes;
  struct Case {
    const char* what;
    std::string name;
    std::size_t longest;
  } const cases[] = {
      {"one unit too long", std::string(247, 'a'), 255},
      {"the longest name", std::string(251, 'a') + ".dat", 255},
      {"a smaller limit", std::string(140, 'c') + ".log", 143},
      {"characters of two bytes", accented + ".txt", 255},
      {"characters beyond U+FFFF", emoji, 255},
      {"more of them", more_emoji + ".txt", 255},
      {"a limit too small for any name", "abcdefghij", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (LengthOnThisHost(c.name) + 9 <= c.longest) continue;  // fits here
    for (const bool new_contents : {true, false}) {
      const std::string suffix = new_contents ? ".lenx-new" : ".lenx-old";
      const std::string working = new_contents
                                      ? NewContentsNameFor(c.name, c.longest)
                                      : OldContentsNameFor(c.name, c.longest);
      SCOPED_TRACE(working);
      // The same in every run, and found as a working name.
      EXPECT_EQ(working, new_contents ? NewContentsNameFor(c.name, c.longest)
                                      : OldContentsNameFor(c.name, c.longest));
      EXPECT_TRUE(IsWorkingName(working));
      // What is left of a working suffix is a working name too, so no
      // user's file has this as its plain working name.
      ASSERT_GT(working.size(), suffix.size());
      EXPECT_TRUE(
          IsWorkingName(working.substr(0, working.size() - suffix.size())));
      EXPECT_TRUE(IsWholeUtf8(working));
      const std::size_t marks = 1 + 8 + 2 * suffix.size();  // ~, hash, suffix
      if (c.longest > marks) {
        EXPECT_LE(LengthOnThisHost(working), c.longest);
        // Short of the limit by less than one character.
        EXPECT_GT(LengthOnThisHost(working) + 4, c.longest);
        EXPECT_EQ(c.name.rfind(working.substr(0, working.size() - marks), 0),
                  0u);
      }
    }
    EXPECT_NE(NewContentsNameFor(c.name, c.longest),
              OldContentsNameFor(c.name, c.longest));
  }
}

TEST(WorkingNames, NamesAlikeUpToTheCutGetDifferentShortForms) {
  const std::string start(240, 'x');
  const std::string first = NewContentsNameFor(start + "-first.log", 255);
  const std::string second = NewContentsNameFor(start + "-other.log", 255);
  const std::string third = NewContentsNameFor(start + "-first.LOG", 255);
  EXPECT_NE(first, second);
  EXPECT_NE(first, third);
  EXPECT_NE(second, third);
}

TEST(WorkingNames, OnlyNamesThatEndInAWorkingSuffixAreClaimed) {
  for (const char* name :
       {"data.bin", "x.lenx-new.txt", "data~0123abcd", "data~0123abcd.log",
        "lenx-new", ".lenx-ol", "data.LENX-NEW"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(IsWorkingName(name));
  }
  for (const char* name : {"data.bin.lenx-new", "data.bin.lenx-old",
                           "d~0123abcd.lenx-new.lenx-new", ".lenx-old"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(IsWorkingName(name));
  }
}

}  // namespace
}  // namespace lenx
