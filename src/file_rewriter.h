// The file rewriter: the backup, the new file made beside the old one, the
// cut and pad transfers and the switch of names that puts the new contents
// in place.
#ifndef LENX_FILE_REWRITER_H_
#define LENX_FILE_REWRITER_H_

#include "exit_status.h"
#include "operation.h"

namespace lenx {

// Writes the new contents beside the file, then switches them in and the old
// contents to the backup, and returns kExitSuccess once all of that is
// durable. Every failure ends the process through Stop. Before the switch
// the file keeps its old contents, and an older backup stays unless it gave
// way to a full disk. A switch that fails is taken back; where that fails too,
// lenx says where the old contents are, and a switch that is done but
// could not be made durable says so.
ExitStatus Rewrite(const Operation& operation);

}  // namespace lenx

#endif  // LENX_FILE_REWRITER_H_
