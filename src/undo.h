// What a rewrite under way has made, and how each failure takes it back so
// that nothing has changed.
#ifndef LENX_UNDO_H_
#define LENX_UNDO_H_

#include <string>

#include "exit_status.h"
#include "operation.h"

namespace lenx {

// How far the switch of names has gone, each step undone by the one before.
enum class Switched {
  kNothing,
  kOldLinked,       // the old contents have their working name too
  kIncomingLinked,  // as kOldLinked, where names cannot be exchanged: the
                    // new contents have a second name to be renamed in
  kMovedAside,      // where files have no second names: the old contents
                    // have only their working name, and the file's name is
                    // free
  kExchanged,       // the file's name holds the new contents, the new
                    // contents' working name the old ones
  kReplaced,        // the file's name and the new contents' working name
                    // hold the new contents, which were renamed in; the old
                    // ones have only their working name
  kMovedIn,         // as kReplaced, where files have no second names: the
                    // new contents' working name is gone
  kBackupParked,    // as kMovedIn, where renames never replace a file: the
                    // older backup is moved aside to its parked name, and
                    // the backup's name is free
};

struct Rewriting {
  const Operation& operation;
  // Names in the file's directory.
  std::string backup;
  std::string new_contents;
  std::string old_contents;
  std::string incoming;
  // What messages call the file and its backup.
  std::string shown_name;
  std::string shown_backup;
  Handle made = kNoHandle;        // the new file, open until it is whole
  // The older backup that the backup name holds, open (and locked where
  // files can be) so that no run starts on it while the switch replaces it;
  // closed where it gives way for room, where an open file keeps its name,
  // or where another run may have replaced it meanwhile.
  Handle old_backup = kNoHandle;
  FileFacts old_backup_facts{};  // what it was when it was locked
  bool named = false;             // the new file has its working name
  // A read lease on the file keeps programs from opening it for writing
  // while the names change.
  bool holding_off_writers = false;
  // New contents that a stopped run left under their working name, for
  // the rewrite to clear.
  bool new_contents_left = false;
  Switched switched = Switched::kNothing;
};

// Ends a rewrite whose new contents cannot be made: throws them away, says
// so and stops with status. The names were never touched, so the file keeps
// its old contents, and the older backup stays unless it gave way to a full
// disk. An interruption ends lenx as its signal would.
[[noreturn]] void AbandonNewContents(Rewriting& rewriting, ExitStatus status,
                                     const std::string& reason);

// Ends a rewrite whose switch of names failed at a step: takes the earlier
// steps back and stops with "Unable to rename", status 1. Should a
// step back fail too, says where the old contents are.
[[noreturn]] void AbandonSwitch(Rewriting& rewriting,
                                const std::string& reason);

}  // namespace lenx

#endif  // LENX_UNDO_H_
