#include "undo.h"

#include "console.h"
#include "recovery.h"
#include "texts.h"
#include "working_names.h"

namespace lenx {
namespace {

// The old contents back under the file's name, over the new contents where
// they hold it. Where renames never replace a file, the new contents are
// moved aside to the parked name first (once what a stopped run left there
// is cleared), put back should the old contents not follow, and removed
// once they have.
bool PutOldContentsBack(const Rewriting& rewriting, std::string* reason) {
  const Place& place = rewriting.operation.place;
  const std::string& name = place.name;
  FileFacts held;
  if (kRenamesReplace || rewriting.switched == Switched::kMovedAside ||
      LookUp(place, name, &held, nullptr) != NameState::kTaken ||
      !held.regular) {
    return RenameReplacing(place, rewriting.old_contents, name, reason);
  }
  const std::string parked = ParkedBackupNameFor(name);
  if (!ParkedBackupNameIsClear(place, name, held, true, reason) ||
      !RenameReplacing(place, name, parked, reason)) {
    return false;
  }
  if (!RenameReplacing(place, rewriting.old_contents, name, reason)) {
    (void)RenameReplacing(place, parked, name, nullptr);  // as it was
    return false;
  }
  (void)DeleteName(place, parked, nullptr);  // the next run's to clear
  return true;
}

}  // namespace

void AbandonNewContents(Rewriting& rewriting, ExitStatus status,
                        const std::string& reason) {
  const Place& place = rewriting.operation.place;
  // The new contents are being thrown away, so nothing closing them reports
  // matters any more.
  if (rewriting.made != kNoHandle) (void)Close(rewriting.made, nullptr);
  // A name left behind would be removed by the next run anyway.
  if (rewriting.named) (void)DeleteName(place, rewriting.new_contents, nullptr);
  Fail(status, rewriting.operation.typed_path, reason,
       KeepsOldContentsText(rewriting.shown_name));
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
    case Switched::kBackupParked:
      (void)RenameReplacing(place, ParkedBackupNameFor(rewriting.backup),
                            rewriting.backup, nullptr);
      [[fallthrough]];
    case Switched::kReplaced:
    case Switched::kMovedIn:
    case Switched::kMovedAside:
      put_back = PutOldContentsBack(rewriting, &why_not_put_back);
      // Gone already where the new contents were moved in.
      if (put_back) (void)DeleteName(place, rewriting.new_contents, nullptr);
      break;
    case Switched::kIncomingLinked:
      (void)DeleteName(place, rewriting.incoming, nullptr);
      (void)DeleteName(place, rewriting.new_contents, nullptr);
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
                   rewriting.switched == Switched::kIncomingLinked ||
                   rewriting.switched == Switched::kExchanged)) {
    FileFacts old;
    if (LookUp(place, rewriting.old_contents, &old, nullptr) ==
            NameState::kTaken &&
        old.link_count > 1) {
      (void)DeleteName(place, rewriting.old_contents, nullptr);
    } else {
      kept_apart = true;
    }
  }
  if (put_back && !kept_apart) {
    Fail(kExitFileFailure, rewriting.operation.typed_path, reason,
         RenameFailedText(rewriting.shown_name, rewriting.shown_backup));
  }
  // Either the file's name holds the new contents, whole, and the next run
  // finishes the switch; or another program's file has the name.
  const std::string old_path = place.directory_path + rewriting.old_contents;
  Fail(kExitFileFailure, rewriting.operation.typed_path,
       reason + "; the old contents stay in " + old_path +
           (put_back ? std::string() : " (" + why_not_put_back + ")"),
       OldContentsAreInText(rewriting.shown_name, ShownName(old_path)));
}

}  // namespace lenx
