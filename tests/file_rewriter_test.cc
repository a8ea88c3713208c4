#include "file_rewriter.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace lenx
