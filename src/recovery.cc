#include "recovery.h"

#include <cstdint>
#include <string>

#include "console.h"
#include "exit_status.h"
#include "working_names.h"

namespace lenx {
namespace {

// What one name holds, as the recovery sees it.
struct Entry {
  NameState state = NameState::kFree;
  FileFacts facts;

  // Only a regular file can be a run's leftover. Anything else under a
  // working name (a directory, a name the system cannot look at) is left to
  // the rewrite's check of its names, which refuses it before anything is
  // made.
  bool Present() const { return state == NameState::kTaken && facts.regular; }
  bool IsFileOf(std::uint32_t owner) const {
    return Present() && facts.owner == owner;
  }
  bool Is(const FileFacts& file) const {
    return state == NameState::kTaken && facts.IsSameFileAs(file);
  }
};

Entry Look(const Place& place, const std::string& name) {
  Entry entry;
  entry.state = LookUp(place, name, &entry.facts, nullptr);
  return entry;
}

// New contents that no stopped run can have left are no leftover: the
// rewrite's check of its names refuses them.
Entry LookAtNewContents(const Place& place, const std::string& name) {
  Entry entry = Look(place, name);
  if (entry.Present() &&
      !MayBeStoppedRunsNewContents(place, entry.facts, nullptr)) {
    entry.state = NameState::kUnknown;
  }
  return entry;
}

// Every name a stopped run may have left beside the file.
struct Leftovers {
  std::string old_name;
  std::string new_name;
  std::string incoming_name;
  std::string backup_name;
  Entry old_contents;
  Entry new_contents;
  Entry incoming;
  Entry backup;
};

Leftovers LookForLeftovers(const Place& place) {
  Leftovers left;
  left.old_name = OldContentsNameFor(place);
  left.new_name = NewContentsNameFor(place);
  left.incoming_name = IncomingNameFor(place);
  left.backup_name = BackupNameFor(place.name);
  left.old_contents = Look(place, left.old_name);
  left.new_contents = LookAtNewContents(place, left.new_name);
  // Only ever beside the old contents' name; alone, the rewrite's check of
  // its names refuses it.
  if (left.old_contents.state == NameState::kTaken) {
    left.incoming = Look(place, left.incoming_name);
  }
  return left;
}

// Where files are known only by their names and dates (DOS): a file under
// a working name that is not what a stopped run leaves beside the other.
std::string InTheWayOf(const Place& place, const std::string& name,
                       const std::string& beside) {
  return place.directory_path + name +
         " is in the way: it is not what a stopped run of lenx's leaves "
         "beside " +
         place.directory_path + beside + "; rename it or remove it";
}

// A file under a working name that lenx cannot tell for its own is neither
// moved nor removed: the user learns where it is and decides.
[[noreturn]] void RefuseInTheWay(const Place& place, std::string_view typed,
                                 const std::string& name,
                                 const std::string& what_to_do) {
  Fail(kExitFileFailure, typed,
       place.directory_path + name + " is in the way" + what_to_do);
}

std::string KeepAsBackup(const Place& place, const Leftovers& left) {
  return ": a run that was stopped may have left the old contents there; "
         "rename it to " +
         place.directory_path + left.backup_name +
         " to keep them as the backup, or remove it";
}

std::string RemoveIfUnneeded(const Place& place, const std::string& name) {
  return ": it is not what a run of lenx leaves; remove it, or rename it to "
         "something else, if it is not wanted there (" +
         place.directory_path + name + ")";
}

// A name that lenx proved its own and that only ever held a second name, or
// unfinished new contents.
void DropName(const Place& place, const std::string& name) {
  (void)DeleteName(place, name, nullptr);  // the rewrite trips over it if not
}

// The new contents' second name exists only between its making and the
// rename that takes the file's name, while the old contents are still the
// file's: dropped, what remains is the state before it.
bool DropIncoming(const Place& place, const FileFacts& found,
                  std::string_view typed, Leftovers& left) {
  if (!left.incoming.Present()) return false;
  const Entry& incoming = left.incoming;
  if (!incoming.IsFileOf(found.owner) || incoming.facts.link_count < 2 ||
      !left.new_contents.Is(incoming.facts) || !left.old_contents.Is(found)) {
    RefuseInTheWay(place, typed, left.incoming_name,
                   RemoveIfUnneeded(place, left.incoming_name));
  }
  DropName(place, left.incoming_name);
  left.incoming = Look(place, left.incoming_name);
  left.new_contents = LookAtNewContents(place, left.new_name);
  return true;
}

// With no old contents under their working name: the new contents' name
// may be a second name of the backup (the run stopped just before its end)
// or of the file itself (the same, where names are renamed, not exchanged),
// or unfinished new contents, which the rewrite removes. Returns whether it
// dropped a name.
bool ClearNewContentsName(const Place& place, const FileFacts& found,
                          std::string_view typed, Leftovers& left) {
  const Entry& made = left.new_contents;
  if (!made.Present()) return false;
  if (!made.IsFileOf(found.owner)) {
    RefuseInTheWay(place, typed, left.new_name,
                   RemoveIfUnneeded(place, left.new_name));
  }
  if (made.facts.link_count < 2) return false;  // the rewrite's to clear
  left.backup = Look(place, left.backup_name);
  if (!made.Is(found) && !left.backup.Is(made.facts)) {
    RefuseInTheWay(place, typed, left.new_name,
                   RemoveIfUnneeded(place, left.new_name));
  }
  DropName(place, left.new_name);
  Complain(typed, kRemovedUnfinished);
  return true;
}

// The names were never switched: the old contents' name is a second name of
// the file itself, and new contents of the same run may be under theirs.
void DropSecondName(const Place& place, const FileFacts& found,
                    std::string_view typed, const Leftovers& left) {
  const Entry& made = left.new_contents;
  if (made.Present() && !made.Is(found)) {
    if (!made.IsFileOf(found.owner) || made.facts.link_count > 1) {
      RefuseInTheWay(place, typed, left.new_name,
                     RemoveIfUnneeded(place, left.new_name));
    }
    DropName(place, left.new_name);
  }
  std::string reason;
  if (!DeleteName(place, left.old_name, &reason)) {
    // A second name only, and one that the rewrite would trip over.
    Complain(typed, "could not remove " + place.directory_path + left.old_name +
                        ", a second name of the file that a run that was "
                        "stopped left: " +
                        reason);
    return;
  }
  Complain(typed, kRemovedUnfinished);
}

}  // namespace

bool MayBeStoppedRunsNewContents(const Place& place, const FileFacts& made,
                                 std::string* in_the_way) {
  if (!kLeftoversKnownByDates) return true;
  FileFacts file;
  FileFacts old;
  const std::string old_name = OldContentsNameFor(place);
  const bool file_there =
      LookUp(place, place.name, &file, nullptr) == NameState::kTaken;
  const bool old_there =
      LookUp(place, old_name, &old, nullptr) == NameState::kTaken;
  const FileFacts& source = file_there ? file : old;
  constexpr std::uint32_t kGiven = kHiddenAttribute | kSystemAttribute;
  if (file_there != old_there &&
      (made.permissions_or_attributes & kReadOnlyAttribute) == 0 &&
      (made.permissions_or_attributes & kGiven) ==
          (source.permissions_or_attributes & kGiven) &&
      made.written >= source.written) {
    return true;
  }
  if (in_the_way != nullptr) {
    *in_the_way =
        InTheWayOf(place, NewContentsNameFor(place),
                   old_there && !file_there ? old_name : place.name);
  }
  return false;
}

bool ParkedBackupNameIsClear(const Place& place, const std::string& replaced,
                             const FileFacts& replaced_facts,
                             bool remove_left, std::string* reason) {
  const std::string parked = ParkedBackupNameFor(replaced);
  FileFacts left;
  if (LookUp(place, parked, &left, nullptr) != NameState::kTaken) return true;
  if ((left.permissions_or_attributes & kReadOnlyAttribute) != 0 ||
      left.written > replaced_facts.written) {
    *reason = InTheWayOf(place, parked, replaced);
    return false;
  }
  return !remove_left || DeleteName(place, parked, reason);
}

void PutBackMovedAsideFile(const Place& place, std::string_view typed_path) {
  FileFacts facts;
  if (LookUp(place, place.name, &facts, nullptr) != NameState::kFree) return;
  const Leftovers left = LookForLeftovers(place);
  if (!left.old_contents.Present()) return;  // the check says it is missing
  const Entry& old = left.old_contents;
  const Entry& made = left.new_contents;
  // One user's two files, and that user the one lenx runs as unless it runs
  // as root: anyone else's would be put under the name for them.
  const bool provable = made.IsFileOf(old.facts.owner) && !made.Is(old.facts) &&
                        !left.incoming.Present() &&
                        (Privileged() || old.facts.owner == EffectiveUser());
  if (!provable) {
    RefuseInTheWay(place, typed_path, left.old_name,
                   ": a run that was stopped may have left the old contents "
                   "there; rename it to " +
                       place.directory_path + place.name +
                       " to have them back, or remove it");
  }
  // A run still under way holds the old contents' lock, where the directory
  // has none to keep runs apart. This one is let go once they are back, for
  // the check to take the file's lock.
  const Handle old_file = OpenToLock(place, left.old_name, &facts);
  if (old_file == kNoHandle || !facts.IsSameFileAs(old.facts)) {
    if (old_file != kNoHandle) (void)Close(old_file, nullptr);
    return;  // changed meanwhile: the check finds out what is there now
  }
  const bool busy = TryLockFile(old_file) == LockState::kBusy;
  // There, an open file cannot be renamed.
  if (busy || kOpenFilesKeepTheirNames) (void)Close(old_file, nullptr);
  if (busy) return;
  std::string reason;
  const bool put_back =
      RenameReplacing(place, left.old_name, place.name, &reason);
  if (!kOpenFilesKeepTheirNames) (void)Close(old_file, nullptr);
  if (!put_back) {
    Fail(kExitFileFailure, typed_path,
         kStoppedRunLeftOldContentsIn + place.directory_path + left.old_name +
             " (" + reason + ")");
  }
  DropName(place, left.new_name);
  Complain(typed_path,
           "put back the old contents that a run stopped in its switch had "
           "moved aside");
}

bool FinishEarlierRewrite(const Place& place, const FileFacts& found,
                          std::string_view typed_path,
                          bool* working_names_free) {
  Leftovers left = LookForLeftovers(place);
  *working_names_free = left.old_contents.state == NameState::kFree &&
                        left.new_contents.state == NameState::kFree;
  const bool dropped_incoming = DropIncoming(place, found, typed_path, left);
  const Entry& old = left.old_contents;
  if (!old.Present()) {
    return ClearNewContentsName(place, found, typed_path, left) ||
           dropped_incoming;
  }
  if (!old.IsFileOf(found.owner)) {
    RefuseInTheWay(place, typed_path, left.old_name, KeepAsBackup(place, left));
  }
  if (old.Is(found)) {
    DropSecondName(place, found, typed_path, left);
    return true;
  }
  // The names were switched: the file's name holds the new contents, and the
  // new contents' working name is the old contents' second name (the names
  // were exchanged) or the new contents' (a second name of theirs was
  // renamed over the file's). Nothing else has exactly two names that way.
  const Entry& made = left.new_contents;
  const bool exchanged = made.Is(old.facts) && old.facts.link_count == 2;
  const bool renamed = made.Is(found) && found.link_count == 2;
  if (!exchanged && !renamed) {
    // Either the old contents of a run stopped where files have no second
    // names, or a file of someone's own: lenx cannot tell, so it neither
    // moves nor removes it.
    RefuseInTheWay(place, typed_path, left.old_name, KeepAsBackup(place, left));
  }
  const std::string old_path = place.directory_path + left.old_name;
  // Should that fail, the working names stay as they are for a later run to
  // finish, and this one goes no further.
  left.backup = Look(place, left.backup_name);
  if (left.backup.state != NameState::kFree && !left.backup.Present()) {
    Fail(kExitFileFailure, typed_path, kStoppedRunLeftOldContentsIn + old_path);
  }
  std::string reason;
  if (!RenameReplacing(place, left.old_name, left.backup_name, &reason)) {
    Fail(kExitFileFailure, typed_path,
         kStoppedRunLeftOldContentsIn + old_path + " (" + reason + ")");
  }
  DropName(place, left.new_name);  // a second name of the backup or the file
  Complain(typed_path,
           "finished the rewrite of a run that was stopped: its old contents "
           "are now in " +
               place.directory_path + left.backup_name);
  return true;
}

}  // namespace lenx
