// The request that the command driver hands to the file rewriter once every
// check has passed, and the exit statuses both of them end the process with.
#ifndef LENX_OPERATION_H_
#define LENX_OPERATION_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "host.h"

namespace lenx {

// Scripts test these, so their values never change.
enum ExitStatus : int {
  kExitSuccess = 0,
  kExitFileFailure = 1,     // cannot open, back up, rename, reopen or create
  kExitRefused = 2,         // the length would not change, or a bad switch
  kExitUsage = 3,           // too few operands; the usage text was shown
  kExitWriteFailure = 255,  // the new contents could not be written out
};

enum class Kind { kCut, kPad };
enum class Placement { kStart, kEnd };

struct Operation {
  Kind kind;
  Placement placement;
  std::int64_t target_length;  // never negative by the time it is handed over
  // Measured once, at the check, on the open file; the rewrite copies
  // exactly this many bytes of the old contents, whatever happens to the
  // file meanwhile.
  std::int64_t current_length;
  // Where the file is: its directory, held open since the check, and its
  // name there. Linux names are case-sensitive, so every file operation uses
  // the name as found and only messages show it in capitals.
  Place place;
  // The FILE operand as typed, which reasons on standard error name.
  std::string typed_path;
  // The file as the check found it, open for reading and locked, so that
  // the rewrite copies that file and no other, and its successor keeps its
  // owner and permissions.
  Handle file;
  FileFacts found;
  // The byte a pad writes, read from operand 4 at the check; 0 for a cut.
  unsigned char fill;
};

// Writes message (when not empty) to the console and ends the process with
// status. This is lenx's one way to fail.
[[noreturn]] void Stop(ExitStatus status, std::string_view message = {});

// Tells standard error why name failed, as "lenx: NAME: REASON", so that a
// failure's cause is known while standard output keeps its fixed texts.
void Complain(std::string_view name, std::string_view reason);

}  // namespace lenx

#endif  // LENX_OPERATION_H_
