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

void FinishEarlierRewrite(const Place& place, const FileFacts& found,
                          std::string_view typed_path) {
  const std::string old_contents = OldContentsNameFor(place.name);
  const std::string new_contents = NewContentsNameFor(place.name);
  FileFacts old;
  FileFacts made;
  const bool old_left =
      LookUp(place, old_contents, &old, nullptr) == NameState::kTaken &&
      old.regular;
  const bool new_left =
      LookUp(place, new_contents, &made, nullptr) == NameState::kTaken &&
      made.regular;
  if (old_left && !old.IsSameFileAs(found)) {
    // The names were switched: the file is the new contents, and the old
    // ones were on their way to the backup.
    const std::string backup = BackupNameFor(place.name);
    FileFacts held;
    const NameState backup_state = LookUp(place, backup, &held, nullptr);
    if (backup_state == NameState::kUnknown ||
        (backup_state == NameState::kTaken && !held.regular)) {
      Complain(typed_path, "a stopped run left its old contents in " +
                               place.directory_path + old_contents);
      return;
    }
    std::string reason;
    if (!RenameReplacing(place, old_contents, backup, &reason)) {
      Complain(typed_path, "a stopped run left its old contents in " +
                               place.directory_path + old_contents + " (" +
                               reason + ")");
      return;
    }
    if (new_left && !made.IsSameFileAs(found)) {
      // A third name of the old file.
      (void)DeleteName(place, new_contents, nullptr);
    }
    Complain(typed_path,
             "finished the rewrite of a run that was stopped: its old "
             "contents are now in " +
                 place.directory_path + backup);
    return;
  }
  if (!old_left && !new_left) return;
  // The names were never switched: what is left is a second name of the
  // file itself, and unfinished new contents.
  if (new_left && !made.IsSameFileAs(found)) {
    (void)DeleteName(place, new_contents, nullptr);
  }
  if (old_left) (void)DeleteName(place, old_contents, nullptr);
  Complain(typed_path, "removed what a run that was stopped left unfinished");
}

}  // namespace lenx
