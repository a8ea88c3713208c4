// The request that the command driver hands to the file rewriter once every
// check has passed.
#ifndef LENX_OPERATION_H_
#define LENX_OPERATION_H_

#include <cstdint>
#include <string>

#include "host.h"

namespace lenx {

struct BackupSeen;  // run_lock.h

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
  // The file's own lock is held, which keeps every other run on the file
  // out without the directory's (hosts without file locks hold only that).
  bool file_locked = false;
  // The recovery found nothing under the old and new contents' working
  // names, and the directory's lock has been held since.
  bool working_names_free = false;
  // What the check found under the backup name, and the older backup it
  // holds locked; null where it looked at nothing that stays true.
  const BackupSeen* backup = nullptr;
};

}  // namespace lenx

#endif  // LENX_OPERATION_H_
