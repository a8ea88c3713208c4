#include "undo.h"

#include "console.h"
#include "file_rewriter.h"

namespace lenx {

void AbandonNewContents(Rewriting& rewriting, ExitStatus status,
                        const std::string& reason) {
  const Place& place = rewriting.operation.place;
  // The new contents are being thrown away, so nothing closing them reports
  // matters any more.
  if (rewriting.made != kNoHandle) (void)Close(rewriting.made, nullptr);
  // A name left behind would be removed by the next run anyway.
  if (rewriting.named) (void)DeleteName(place, rewriting.new_contents, nullptr);
  Fail(status, rewriting.operation.typed_path, reason,
       std::string(kLineEnd) + "Unable to write " + rewriting.shown_name +
           "; it keeps its old contents." + std::string(kLineEnd));
}

void AbandonSwitch(Rewriting& rewriting, const std::string& reason) {
  const Place& place = rewriting.operation.place;
  const std::string& name = place.name;
  bool put_back = true;
  std::string why_not_put_back;
  switch (rewriting.switched) {
    case Switched::kExchanged:
      put_back = ExchangeNames(place, rewriting.new_contents, name,
                               &why_not_put_back) == Outcome::kDone;
      if (put_back) (void)DeleteName(place, rewriting.new_contents, nullptr);
      break;
    case Switched::kReplaced:
    case Switched::kMovedAside:
      put_back = RenameReplacing(place, rewriting.old_contents, name,
                                 &why_not_put_back);
      // Gone already, unless the switch failed before it took the name.
      if (put_back) (void)DeleteName(place, rewriting.new_contents, nullptr);
      break;
    case Switched::kOldLinked:
    case Switched::kNothing:
      if (rewriting.named) {
        (void)DeleteName(place, rewriting.new_contents, nullptr);
      }
      break;
  }
  // The old contents' second name goes, unless another program took the
  // file's name from them meanwhile: it is then their only name.
  bool kept_apart = false;
  if (put_back && (rewriting.switched == Switched::kOldLinked ||
                   rewriting.switched == Switched::kExchanged)) {
    FileFacts old;
    if (LookUp(place, rewriting.old_contents, &old, nullptr) ==
            NameState::kTaken &&
        old.names > 1) {
      (void)DeleteName(place, rewriting.old_contents, nullptr);
    } else {
      kept_apart = true;
    }
  }
  if (put_back && !kept_apart) {
    Fail(kExitFileFailure, rewriting.operation.typed_path, reason,
         std::string(kLineEnd) + "Unable to rename " + rewriting.shown_name +
             " to " + rewriting.shown_backup);
  }
  // Either the file's name holds the new contents, whole, and the next run
  // finishes the switch; or another program's file has the name.
  const std::string old_path = place.directory_path + rewriting.old_contents;
  Fail(kExitFileFailure, rewriting.operation.typed_path,
       reason + "; the old contents stay in " + old_path +
           (put_back ? std::string() : " (" + why_not_put_back + ")"),
       std::string(kLineEnd) + "Unable to write " + rewriting.shown_name +
           "; its old contents are in " + ShownName(old_path) +
           std::string(kLineEnd));
}

void PutBackMovedAsideFile(const Place& place, std::string_view typed_path) {
  const std::string old_contents = OldContentsNameFor(place.name);
  const std::string new_contents = NewContentsNameFor(place.name);
  FileFacts facts;
  if (LookUp(place, place.name, &facts, nullptr) != NameState::kFree ||
      LookUp(place, old_contents, &facts, nullptr) != NameState::kTaken ||
      !facts.regular ||
      LookUp(place, new_contents, &facts, nullptr) != NameState::kTaken ||
      !facts.regular) {
    return;
  }
  // A run still under way holds the old contents' lock, where the directory
  // has none to keep runs apart. This one is let go once they are back, for
  // the check to take the file's lock.
  const Handle old_file = OpenToLock(place, old_contents, &facts);
  if (old_file == kNoHandle) return;
  const bool busy = TryLockFile(old_file) == LockState::kBusy;
  // There, an open file cannot be renamed.
  if (busy || kOpenFilesKeepTheirNames) (void)Close(old_file, nullptr);
  if (busy) return;
  std::string reason;
  const bool put_back =
      RenameReplacing(place, old_contents, place.name, &reason);
  if (!kOpenFilesKeepTheirNames) (void)Close(old_file, nullptr);
  if (!put_back) {
    Complain(typed_path, "a stopped run left its old contents in " +
                             place.directory_path + old_contents + " (" +
                             reason + ")");
    return;
  }
  (void)DeleteName(place, new_contents, nullptr);
  Complain(typed_path,
           "put back the old contents that a run stopped in its switch had "
           "moved aside");
}

void FinishEarlierRewrite(const Place& place, const FileFacts& found,
                          std::string_view typed_path) {
  const std::string old_contents = OldContentsNameFor(place.name);
  const std::string new_contents = NewContentsNameFor(place.name);
  const std::string backup = BackupNameFor(place.name);
  FileFacts old;
  FileFacts made;
  FileFacts held;
  const bool old_left =
      LookUp(place, old_contents, &old, nullptr) == NameState::kTaken &&
      old.regular;
  const bool new_left =
      LookUp(place, new_contents, &made, nullptr) == NameState::kTaken &&
      made.regular;
  const NameState backup_state = LookUp(place, backup, &held, nullptr);
  if (!old_left) {
    // A third name of the old contents, left by a run stopped just before
    // its end: the backup holds them. Any other file under the name is left
    // to the rewrite that needs the name, so that a run refused for its
    // numbers or its length changes nothing.
    if (new_left && backup_state == NameState::kTaken &&
        made.IsSameFileAs(held) && made.names > 1) {
      (void)DeleteName(place, new_contents, nullptr);
      Complain(typed_path,
               "removed what a run that was stopped left unfinished");
    }
    return;
  }
  if (old.IsSameFileAs(found)) {
    // The names were never switched: what is left is a second name of the
    // file itself, and the new contents of that same run.
    if (new_left && !made.IsSameFileAs(found)) {
      (void)DeleteName(place, new_contents, nullptr);
    }
    std::string reason;
    if (!DeleteName(place, old_contents, &reason)) {
      // A second name only, and one that the rewrite would trip over.
      Complain(typed_path, "could not remove " + place.directory_path +
                               old_contents +
                               ", a second name of the file that a run that "
                               "was stopped left: " +
                               reason);
      return;
    }
    Complain(typed_path, "removed what a run that was stopped left unfinished");
    return;
  }
  const std::string old_path = place.directory_path + old_contents;
  // The names were exchanged: both working names hold the old contents, on
  // their way to the backup. No file of anyone else's looks like that.
  if (!new_left || !made.IsSameFileAs(old)) {
    // Either the old contents of a run stopped where the names could not
    // be exchanged, or a file of someone's own: lenx cannot tell, so it
    // neither moves nor removes it.
    Fail(kExitFileFailure, typed_path,
         old_path +
             " is in the way: a run that was stopped may have left the old "
             "contents there; rename it to " +
             place.directory_path + backup +
             " to keep them as the backup, or remove it");
  }
  // Should that fail, the working names stay as they are for a later run to
  // finish, and this one goes no further.
  if (backup_state == NameState::kUnknown ||
      (backup_state == NameState::kTaken && !held.regular)) {
    Fail(kExitFileFailure, typed_path,
         "a stopped run left its old contents in " + old_path);
  }
  std::string reason;
  if (!RenameReplacing(place, old_contents, backup, &reason)) {
    Fail(kExitFileFailure, typed_path,
         "a stopped run left its old contents in " + old_path + " (" + reason +
             ")");
  }
  (void)DeleteName(place, new_contents, nullptr);  // a third name of theirs
  Complain(typed_path,
           "finished the rewrite of a run that was stopped: its old contents "
           "are now in " +
               place.directory_path + backup);
}

}  // namespace lenx
