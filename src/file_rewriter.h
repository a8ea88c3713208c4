// The file rewriter: the backup, the reopening of backup and file, the cut
// and pad transfers and the final close.
#ifndef LENX_FILE_REWRITER_H_
#define LENX_FILE_REWRITER_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "operation.h"

namespace lenx {

// The cut moves at most this many bytes per read and per write.
inline constexpr std::size_t kTransferBlockSize = 10240;

// The backup's name for path. When the file's own name (after the last
// directory separator, and past the dots it starts with) has a '.',
// everything from its last '.' becomes ".BAK"; otherwise ".BAK" is appended.
// A dot in a directory's name never counts, so the backup always lies beside
// the file, and .bashrc and .profile get backups of their own.
std::string BackupNameFor(std::string_view path);

// Moves the file to its backup, writes it anew from there and returns
// kExitSuccess. Every failure ends the process through Stop; one after the
// file became its backup first puts the backup back under the file's name.
ExitStatus Rewrite(const Operation& operation);

}  // namespace lenx

#endif  // LENX_FILE_REWRITER_H_
