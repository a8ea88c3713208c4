// What lenx says on standard output, each text once: the banner, the usage
// text, the refusals, the progress lines and the failures of a rewrite.
// Scripts compare these bytes exactly; every line end in them is CR LF.
#ifndef LENX_TEXTS_H_
#define LENX_TEXTS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace lenx {

// Writes the banner's two lines (no line end after the second).
void WriteBanner();

// The usage text, shown for a command line that does not say enough.
std::string UsageText();

// The refusals of a request that changes nothing, without their line ends.
std::string NotOverText(std::string_view name, std::int64_t target);
std::string AlreadyLongerText(std::string_view name, std::int64_t target);
std::string InvalidArgumentText(std::string_view switch_text);
std::string CannotBeCutText(std::string_view name, std::int64_t target);

// The progress lines of a cut and a pad; where is "start" or "end".
std::string CuttingText(std::string_view name, std::string_view where,
                        std::int64_t target);
std::string PaddingText(std::string_view name, std::string_view where,
                        std::int64_t target);

// A backup that cannot be made, or a switch of names that failed and was
// taken back (no line end after it).
std::string RenameFailedText(std::string_view name, std::string_view backup);
// A file whose backup name is its own name.
std::string IsItsOwnBackupText(std::string_view name, std::string_view backup);
// New contents that could not be made: the file keeps the old ones.
std::string KeepsOldContentsText(std::string_view name);
// A switch that could not be taken back: where the old contents are.
std::string OldContentsAreInText(std::string_view name, std::string_view where);

}  // namespace lenx

#endif  // LENX_TEXTS_H_
