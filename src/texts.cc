#include "texts.h"

#include <initializer_list>

#include "console.h"

namespace lenx {
namespace {

// One copy of the joining for every text, which the 64 KiB of LENX.COM
// feel.
[[gnu::noinline]] std::string Joined(
    std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (const std::string_view piece : pieces) text += piece;
  return text;
}

// Selects the one-character suffix after the program's name: "2" when set,
// "D" when clear. This build is "D". A macro, so that the texts below are
// single literals.
#define LENX_BANNER_FLAG 0
#if LENX_BANNER_FLAG
#define LENX_SUFFIX "2"
#else
#define LENX_SUFFIX "D"
#endif

// The CR LF and 33 spaces that start a continued line of the usage text.
#define LENX_CONTINUED "\r\n                                 "

}  // namespace

// The build's date and time tell one lenx binary from another. The compiler
// writes them as "Mmm dd yyyy" (a day below 10 padded with a space) and
// "hh:mm:ss".
void WriteBanner() {
  Say("\r\nLenx" LENX_SUFFIX " - v.100 [DOS] :: " __DATE__ " @ " __TIME__
      "\r\nCopyright (C) the lenx authors. Free to use, copy and share.");
}

std::string UsageText() {
  // One piece of the text a line, as it is shown.
  // clang-format off
  return "\r\nUsage: Lenx" LENX_SUFFIX " -[[c|f]b|e] <filename> [fill_character]"
         "\r\n-c = cut size    -f = fill size    b = at beginning    e = at end\r\n"
         "\r\nIf -f is specified then ASCII value of fill_character is required.\r\n"
         "\r\nLenx2 -cb mylog.log 500000 ..... cuts bytes off the start of the file MYLOG.LOG"
         LENX_CONTINUED "such that the file is 500000 bytes."
         "\r\nLenx2 -ce mydata.dat 40000 ..... cuts bytes off the end of the file MYDATA.DAT"
         LENX_CONTINUED "such that the file is 40000 bytes."
         "\r\nLenx2 -fb mydata.dat 40000 32 .. fills MYDATA.DAT at the start of the file"
         LENX_CONTINUED "with ASCII 32 to a maximum of 40000 bytes."
         "\r\nLenx2 -fe mydata.dat 50000 0 ... fills MYDATA.DAT at the end of the file with"
         LENX_CONTINUED "ASCII 0 (NULL) to a maximum of 50000 bytes.\r\n"
         "\r\nIf -c is used & the file is less than the length given then nothing happens"
         "\r\nand the errorlevel 2 is returned.If -f is used & the file is greater than the"
         "\r\nlength given then nothing happens and the errorlevel 2 is returned. If the"
         "\r\nfile is not found or cannot be renamed to *.BAK then the errorlevel 1 is"
         "\r\nreturned. If the action requested is successful then the errorlevel 0 is"
         "\r\nreturned.\r\n";
  // clang-format on
}

std::string NotOverText(std::string_view name, std::int64_t target) {
  return Joined({name, " is not over ", Decimal(target), " bytes."});
}

std::string AlreadyLongerText(std::string_view name, std::int64_t target) {
  return Joined({name, " is already longer than ", Decimal(target), " bytes."});
}

std::string InvalidArgumentText(std::string_view switch_text) {
  return Joined({switch_text, " is an invalid argument."});
}

std::string CannotBeCutText(std::string_view name, std::int64_t target) {
  return Joined({name, " cannot be cut to ", Decimal(target), " bytes."});
}

std::string CuttingText(std::string_view name, std::string_view where,
                        std::int64_t target) {
  return Joined({kLineEnd, "Cutting ", name, " from ", where, " down to ",
                 Decimal(target), " bytes.", kLineEnd});
}

std::string PaddingText(std::string_view name, std::string_view where,
                        std::int64_t target) {
  return Joined({kLineEnd, "Padding ", name, " at ", where, " up to ",
                 Decimal(target), " bytes.", kLineEnd});
}

std::string RenameFailedText(std::string_view name, std::string_view backup) {
  return Joined({kLineEnd, "Unable to rename ", name, " to ", backup});
}

std::string IsItsOwnBackupText(std::string_view name, std::string_view backup) {
  return Joined({kLineEnd, "Unable to back up ", name, ": ", backup,
                 " is the file itself.", kLineEnd});
}

std::string KeepsOldContentsText(std::string_view name) {
  return Joined({kLineEnd, "Unable to write ", name,
                 "; it keeps its old contents.", kLineEnd});
}

std::string OldContentsAreInText(std::string_view name,
                                 std::string_view where) {
  return Joined({kLineEnd, "Unable to write ", name,
                 "; its old contents are in ", where, kLineEnd});
}

}  // namespace lenx
