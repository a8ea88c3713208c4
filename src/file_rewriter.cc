#include "file_rewriter.h"

#include <cstdint>

#include "console.h"
#include "copy_engine.h"
#include "host.h"
#include "recovery.h"
#include "run_lock.h"
#include "texts.h"
#include "undo.h"
#include "working_names.h"

namespace lenx {
namespace {

// A rewrite this short keeps its directory's lock throughout: it ends before
// a run waiting for the lock would notice, and letting the lock go and
// taking it back costs more than that wait.
constexpr std::int64_t kLongestCopyHoldingTheDirectory = std::int64_t{1} << 20;

const char* PlacementWord(Placement placement) {
  return placement == Placement::kStart ? "start" : "end";
}

std::string RenameFailed(const Rewriting& rewriting) {
  return RenameFailedText(rewriting.shown_name, rewriting.shown_backup);
}

// Nothing has changed yet: "Unable to rename", the refusal of a backup that
// cannot be made, status 1.
[[noreturn]] void RefuseBackup(const Rewriting& rewriting,
                               const std::string& name,
                               const std::string& reason) {
  Fail(kExitFileFailure, name, reason, RenameFailed(rewriting));
}

// What name holds, as LookUp says; where the system takes it for another
// entry's (kShortName, kTrimmed), reason says so, and names that entry.
NameState LookUpSayingWhy(const Place& place, const std::string& name,
                          FileFacts* facts, std::string* reason) {
  if constexpr (kNamesMayBeAnotherEntrys) {
    std::string own_name;
    const NameState state = LookUp(place, name, facts, reason, &own_name);
    if (state == NameState::kShortName || state == NameState::kTrimmed) {
      *reason = (state == NameState::kTrimmed ? kAnotherSpellingOf
                                              : kShortNameOf) +
                own_name;
    }
    return state;
  } else {
    return LookUp(place, name, facts, reason);
  }
}

void EndIfInterrupted(Rewriting& rewriting) {
  if (InterruptingSignal() != 0) {
    AbandonNewContents(rewriting, kExitWriteFailure, kInterrupted);
  }
}

// What the backup name holds, and whether the switch may replace it.
struct BackupName {
  enum class Verdict { kReady, kItself, kBusy, kRefused } verdict;
  std::string reason;  // for kBusy and kRefused
};

// The backup name may hold an older backup, which the switch replaces in
// one step, or nothing. Anything else may not be replaced: the file itself
// under another name, something that is no regular file, another run's file
// (locked), or a name the system cannot look at. An older backup is held
// locked until lenx ends, so that no run starts on it while it is replaced.
// What the check saw, under the same hold of the directory's lock, is not
// looked at again.
BackupName ExamineBackupName(Rewriting& rewriting, const BackupSeen* seen) {
  using Verdict = BackupName::Verdict;
  const Operation& operation = rewriting.operation;
  const Place& place = operation.place;
  const bool known = kFilesCanBeLocked && seen != nullptr && seen->seen;
  FileFacts held;
  std::string reason;
  NameState state = NameState::kUnknown;
  if (known) {
    state = seen->state;
    held = seen->facts;
  } else {
    state = LookUpSayingWhy(place, rewriting.backup, &held, &reason);
  }
  switch (state) {
    case NameState::kFree:
      return {Verdict::kReady, ""};
    case NameState::kUnknown:
    case NameState::kShortName:
    case NameState::kTrimmed:
      return {Verdict::kRefused, reason};
    case NameState::kTaken:
      break;
  }
  if (held.IsSameFileAs(operation.found)) return {Verdict::kItself, ""};
  if (!held.regular) return {Verdict::kRefused, kNotARegularFile};
  if (!MayReplace(place, rewriting.backup, &reason) ||
      (!kRenamesReplace &&
       !ParkedBackupNameIsClear(place, rewriting.backup, held, false,
                                &reason))) {
    return {Verdict::kRefused, reason};
  }
  FileFacts locked = held;  // the check saw that the one it holds is this
  const Handle old_backup = known
                                ? seen->held
                                : OpenToLock(place, rewriting.backup, &locked);
  if (old_backup == kNoHandle) return {Verdict::kReady, ""};  // nothing to hold
  rewriting.old_backup = old_backup;
  rewriting.old_backup_facts = locked;
  if (!locked.IsSameFileAs(held)) {
    return {Verdict::kRefused, kChangedAfterTheCheck};
  }
  // The check took the lock of the one it holds.
  if (!known && TryLockFile(old_backup) == LockState::kBusy) {
    return {Verdict::kBusy, kLocked};
  }
  return {Verdict::kReady, ""};
}

// Before anything changes, whatever stands in the backup's way refuses the
// rewrite.
void CheckBackupName(Rewriting& rewriting) {
  const BackupName backup =
      ExamineBackupName(rewriting, rewriting.operation.backup);
  const std::string backup_path =
      rewriting.operation.place.directory_path + rewriting.backup;
  switch (backup.verdict) {
    case BackupName::Verdict::kReady:
      return;
    case BackupName::Verdict::kItself:
      Fail(kExitFileFailure, rewriting.operation.typed_path,
           "is its own backup",
           IsItsOwnBackupText(rewriting.shown_name, rewriting.shown_backup));
    case BackupName::Verdict::kBusy:
    case BackupName::Verdict::kRefused:
      RefuseBackup(rewriting, backup_path, backup.reason);
  }
}

// The name must still hold the file that was checked and measured.
// Returns false, with why, where it no longer does.
bool FileIsStillThere(const Rewriting& rewriting, std::string* why) {
  const Place& place = rewriting.operation.place;
  FileFacts now;
  const NameState state = LookUpSayingWhy(place, place.name, &now, why);
  if (state == NameState::kTaken && now.regular &&
      now.IsSameFileAs(rewriting.operation.found)) {
    return true;
  }
  if (state == NameState::kTaken || state == NameState::kFree) {
    *why = kChangedAfterTheCheck;
  }
  return false;
}

void CheckFileIsStillThere(const Rewriting& rewriting) {
  std::string why;
  if (!FileIsStillThere(rewriting, &why)) {
    RefuseBackup(rewriting, rewriting.operation.typed_path, why);
  }
}

// The working names must be names the file system can take, and free but
// for new contents that a stopped run left, which the rewrite removes; found
// out only at the switch, after the whole copy, it would be too late to
// refuse.
void CheckWorkingNames(Rewriting& rewriting) {
  const Place& place = rewriting.operation.place;
  for (const std::string* name :
       {&rewriting.new_contents, &rewriting.old_contents,
        &rewriting.incoming}) {
    // Looked at by the recovery, under the same hold of the lock.
    if (rewriting.operation.working_names_free && name != &rewriting.incoming) {
      continue;
    }
    FileFacts facts;
    std::string reason;
    switch (LookUpSayingWhy(place, *name, &facts, &reason)) {
      case NameState::kFree:
        break;
      case NameState::kUnknown:
      case NameState::kShortName:
      case NameState::kTrimmed:
        RefuseBackup(rewriting, rewriting.operation.typed_path, reason);
      case NameState::kTaken:
        if (name == &rewriting.new_contents && facts.regular &&
            !MayBeStoppedRunsNewContents(place, facts, &reason)) {
          RefuseBackup(rewriting, rewriting.operation.typed_path, reason);
        }
        // Only the file's owner's unfinished new contents: a name of
        // anything else may be its only one.
        if (name == &rewriting.new_contents && facts.regular &&
            facts.owner == rewriting.operation.found.owner &&
            facts.link_count == 1) {
          rewriting.new_contents_left = true;
          break;
        }
        // A second name of the file that the recovery removed, which Windows
        // shows until the file is closed before the switch.
        if (kOpenFilesKeepTheirNames && facts.regular &&
            facts.IsSameFileAs(rewriting.operation.found)) {
          break;
        }
        RefuseBackup(rewriting, rewriting.operation.typed_path,
                     place.directory_path + *name + " is in the way");
    }
  }
}

// A directory that lenx may not change stops the rewrite before anything
// is made, as the rename to the backup would have.
void CheckDirectoryIsWritable(const Rewriting& rewriting) {
  std::string reason;
  if (!MayChangeNames(rewriting.operation.place, &reason)) {
    RefuseBackup(rewriting, rewriting.operation.typed_path, reason);
  }
}

// The new file has no name until it is whole, where the file system can
// make such a file; elsewhere it has its working name, which no user's file
// has. One that cannot be made at all (no inode left, a quota) leaves the
// file as it was.
void CreateNewFile(Rewriting& rewriting) {
  const Place& place = rewriting.operation.place;
  // New contents that a run stopped before its switch left under their
  // working name, which is lenx's alone.
  std::string reason;
  if (rewriting.new_contents_left) {
    if (!DeleteName(place, rewriting.new_contents, &reason)) {
      AbandonNewContents(rewriting, kExitFileFailure,
                         "could not remove " + place.directory_path +
                             rewriting.new_contents +
                             ", which a run that was stopped left: " + reason);
    }
    Complain(rewriting.operation.typed_path, kRemovedUnfinished);
  }
  switch (CreateUnnamed(place, &rewriting.made, &reason)) {
    case Outcome::kDone:
      return;
    case Outcome::kFailed:
      AbandonNewContents(rewriting, kExitFileFailure, reason);
    case Outcome::kUnsupported:
      break;
  }
  rewriting.made = CreateNamed(place, rewriting.new_contents, &reason);
  if (rewriting.made == kNoHandle) {
    AbandonNewContents(rewriting, kExitFileFailure, reason);
  }
  rewriting.named = true;
}

// The older backup gives way to the new contents when the disk or the
// quota is full and its room would be enough for the rest of them; the
// write is then tried once more, with no older backup left to give way
// again. Otherwise, and for any other failure, it stays. Only one that the
// check holds open can give way: lenx knows that file for the one it found.
class OlderBackupGivesWay final : public RoomMaker {
 public:
  explicit OlderBackupGivesWay(Rewriting& rewriting) : rewriting_(rewriting) {}

  bool MakeRoom(std::int64_t done) override {
    // The older backup that the check found and holds, if there is one.
    const Handle older_backup = rewriting_.old_backup;
    if (!kFullDisksAreToldApart || older_backup == kNoHandle) return false;
    const Operation& operation = rewriting_.operation;
    const Place& place = operation.place;
    FileFacts older;
    FileFacts now;
    std::int64_t free = 0;
    // A file with another name keeps its room when this one goes.
    if (!Measure(older_backup, &older, nullptr) || older.link_count != 1 ||
        !FreeSpace(place, &free, nullptr) ||
        free + older.allocated < operation.target_length - done ||
        LookUp(place, rewriting_.backup, &now, nullptr) != NameState::kTaken ||
        !now.IsSameFileAs(older)) {
      return false;
    }
    // lenx's own handle would keep the file, and its room, until lenx ends.
    (void)Close(older_backup, nullptr);  // opened to lock and look at only
    rewriting_.old_backup = kNoHandle;
    const std::string backup_path = place.directory_path + rewriting_.backup;
    std::string reason;
    if (!DeleteName(place, rewriting_.backup, &reason)) {
      news_ = "could not remove the older backup " + backup_path +
              " to make room: " + reason;
      return false;
    }
    news_ = "removed the older backup " + backup_path +
            " to make room for the new contents";
    return true;
  }

  // Says what became of the older backup, once the progress line is gone.
  void Tell() {
    if (!kFullDisksAreToldApart || news_.empty()) return;
    Complain(rewriting_.operation.typed_path, news_);
    news_.clear();
  }

 private:
  Rewriting& rewriting_;
  std::string news_;
};

bool CutTransfer(const Rewriting& rewriting, CopyEngine& engine,
                 std::string* reason) {
  const Operation& operation = rewriting.operation;
  Say(CuttingText(rewriting.shown_name, PlacementWord(operation.placement),
                  operation.target_length));
  FlushConsole();
  const std::int64_t skipped =
      operation.placement == Placement::kStart
          ? operation.current_length - operation.target_length
          : 0;
  return engine.Copy(skipped, 0, operation.target_length, reason);
}

bool PadTransfer(const Rewriting& rewriting, CopyEngine& engine,
                 std::string* reason) {
  const Operation& operation = rewriting.operation;
  Say(PaddingText(rewriting.shown_name, PlacementWord(operation.placement),
                  operation.target_length));
  FlushConsole();
  const std::int64_t fill_count =
      operation.target_length - operation.current_length;
  const bool at_start = operation.placement == Placement::kStart;
  // Bytes appended after the check stay in the backup: the new file is the
  // file as it was measured, padded. Written from its start to its end: FAT
  // through FUSE loses a write to a file's first clusters made after a write
  // further on.
  if (at_start) {
    return engine.Fill(0, fill_count, operation.fill, reason) &&
           engine.Copy(0, fill_count, operation.current_length, reason);
  }
  return engine.Copy(0, 0, operation.current_length, reason) &&
         engine.Fill(operation.current_length, fill_count, operation.fill,
                     reason);
}

// Gives the new file what the old one had, makes it durable and gives it its
// working name. Each of these failing leaves a file that is not the old one
// made new, so each is a failure of the rewrite.
void FinishNewFile(Rewriting& rewriting) {
  const Operation& operation = rewriting.operation;
  const FileFacts& found = operation.found;
  const Handle made = rewriting.made;
  FileFacts facts;
  std::string reason;
  if (!Measure(made, &facts, &reason)) {
    AbandonNewContents(rewriting, kExitWriteFailure, reason);
  }
  // A file system that keeps permission bits shows the new file at most the
  // ones it was made with; one that keeps none (FAT, exFAT) shows every file
  // the bits of its mount, and may refuse to be given others.
  const bool keeps_permissions =
      (facts.permissions_or_attributes & ~kNewFilePermissions) == 0;
  // The check let through only runs that may give the new file the old
  // one's owner and group (root, or the owner in the file's group).
  if ((facts.owner != found.owner || facts.group != found.group) &&
      !SetOwner(made, found.owner, found.group, &reason)) {
    AbandonNewContents(rewriting, kExitWriteFailure, reason);
  }
  // An access list copied may set permission bits too; they are then given
  // again below, which changes nothing.
  if (!found.no_extended_attributes &&
      !CopyAttributes(operation.file, made, &reason)) {
    AbandonNewContents(rewriting, kExitWriteFailure, reason);
  }
  // After the last write and the change of owner, either of which clears
  // the set-ID bits and the capabilities. Bits the new file shows already
  // are not given again; where the file system keeps none, what it shows
  // is all there is to have.
  if (facts.permissions_or_attributes != found.permissions_or_attributes &&
      !SetPermissions(made, found.permissions_or_attributes, &reason)) {
    if (keeps_permissions) {
      AbandonNewContents(rewriting, kExitWriteFailure, reason);
    }
    Complain(operation.typed_path,
             "the file system keeps no permission bits, and would not give "
             "the new contents those of the old: " +
                 reason);
  }
  if ((found.has_capabilities &&
       !CopyCapabilities(operation.file, made, &reason)) ||
      !Sync(made, &reason)) {
    AbandonNewContents(rewriting, kExitWriteFailure, reason);
  }
  if (!rewriting.named) {
    if (!GiveName(operation.place, made, rewriting.new_contents, &reason)) {
      AbandonNewContents(rewriting, kExitWriteFailure, reason);
    }
    rewriting.named = true;
  }
  rewriting.made = kNoHandle;
  if (!Close(made, &reason)) {
    AbandonNewContents(rewriting, kExitWriteFailure, reason);
  }
}

// Where the file system has no second names for a file: the old contents
// are renamed to their working name, then the new ones take the file's name.
// In between the name holds nothing; the next run puts the old contents
// back should this one be stopped there.
void SwitchWithoutLinks(Rewriting& rewriting) {
  const Place& place = rewriting.operation.place;
  std::string reason;
  // No step after this one can tell the file from another program's that
  // took its name during the copy, which would become the backup.
  if (!FileIsStillThere(rewriting, &reason)) AbandonSwitch(rewriting, reason);
  if (!RenameReplacing(place, place.name, rewriting.old_contents, &reason)) {
    AbandonSwitch(rewriting, reason);
  }
  rewriting.switched = Switched::kMovedAside;
  if (!RenameReplacing(place, rewriting.new_contents, place.name, &reason)) {
    AbandonSwitch(rewriting, reason);
  }
  rewriting.switched = Switched::kMovedIn;
}

// Where names cannot be exchanged: a second name of the new contents is
// renamed over the file's name, so that the new contents keep their working
// name until the backup is in place, and a run stopped in between leaves
// the file's name and that working name on one file.
void SwitchByRename(Rewriting& rewriting) {
  const Place& place = rewriting.operation.place;
  std::string reason;
  if (LinkName(place, rewriting.new_contents, rewriting.incoming, &reason) !=
      Outcome::kDone) {
    AbandonSwitch(rewriting, reason);
  }
  rewriting.switched = Switched::kIncomingLinked;
  if (!RenameReplacing(place, rewriting.incoming, place.name, &reason)) {
    AbandonSwitch(rewriting, reason);
  }
  rewriting.switched = Switched::kReplaced;
}

// The old contents have their second name: the new contents are swapped in
// under the file's name, in one step where the system can.
void SwitchLinked(Rewriting& rewriting) {
  const Operation& operation = rewriting.operation;
  const Place& place = operation.place;
  rewriting.switched = Switched::kOldLinked;
  std::string reason;
  switch (ExchangeNames(place, rewriting.new_contents, place.name, &reason)) {
    case Outcome::kDone:
      rewriting.switched = Switched::kExchanged;
      break;
    case Outcome::kUnsupported: {
      // The rename that follows replaces whatever the name holds: the
      // second name must be the file's, or another program put a file of
      // its own under the name before it was made.
      FileFacts linked;
      if (LookUp(place, rewriting.old_contents, &linked, nullptr) !=
              NameState::kTaken ||
          !linked.IsSameFileAs(operation.found)) {
        AbandonSwitch(rewriting, kChangedAfterTheCheck);
      }
      SwitchByRename(rewriting);
      return;
    }
    case Outcome::kFailed:
      AbandonSwitch(rewriting, reason);
  }
  // What the exchange took from the file's name must be the file that was
  // checked; another program may have put a file of its own there, before
  // the old contents' second name was made (which it then has too, and the
  // undo takes back) or after.
  FileFacts taken;
  if (LookUp(place, rewriting.new_contents, &taken, nullptr) !=
          NameState::kTaken ||
      !taken.IsSameFileAs(operation.found)) {
    AbandonSwitch(rewriting, kChangedAfterTheCheck);
  }
}

// Where renames never replace a file, the older backup is moved aside to
// its parked name before the old contents take its name, and removed only
// after: it survives a failing switch. What a stopped run left parked is
// removed first.
void ParkOlderBackup(Rewriting& rewriting) {
  const Place& place = rewriting.operation.place;
  FileFacts held;
  if (LookUp(place, rewriting.backup, &held, nullptr) != NameState::kTaken ||
      !held.regular) {
    return;  // nothing to move aside, or the rename says what is wrong
  }
  std::string reason;
  if (!ParkedBackupNameIsClear(place, rewriting.backup, held, true,
                               &reason) ||
      !RenameReplacing(place, rewriting.backup,
                       ParkedBackupNameFor(rewriting.backup), &reason)) {
    AbandonSwitch(rewriting, reason);
  }
  rewriting.switched = Switched::kBackupParked;
}

// The file's name holds a whole file at every instant where the file system
// gives files second names: the old contents get one, the new contents are
// swapped in under the file's name, and the second name of the old contents
// replaces the older backup in one step.
void SwitchNames(Rewriting& rewriting) {
  const Place& place = rewriting.operation.place;
  std::string reason;
  switch (LinkName(place, place.name, rewriting.old_contents, &reason)) {
    case Outcome::kDone:
      SwitchLinked(rewriting);
      break;
    case Outcome::kUnsupported:
      SwitchWithoutLinks(rewriting);
      break;
    case Outcome::kFailed:
      AbandonSwitch(rewriting, reason);
  }
  // A program that asked to open the file for writing while the names
  // changed would be let in on the old contents, on their way to the
  // backup: the switch is taken back, and the program then opens the file
  // as it was.
  const Handle file = rewriting.operation.file;
  if (rewriting.holding_off_writers && WriterWaiting(file)) {
    AbandonSwitch(rewriting, kOpenForWriting);
  }
  if (!kRenamesReplace) ParkOlderBackup(rewriting);
  // The writers wait until lenx ends, a moment later: until then the
  // rename below may fail and take the switch back, which must not take a
  // file that a program has begun writing.
  // Until this step an older backup stays, whatever fails.
  if (!RenameReplacing(place, rewriting.old_contents, rewriting.backup,
                       &reason)) {
    AbandonSwitch(rewriting, reason);
  }
  if (rewriting.switched == Switched::kBackupParked) {
    // The next run's to clear should this fail.
    (void)DeleteName(place, ParkedBackupNameFor(rewriting.backup), nullptr);
  }
  // A second name of the backup (after an exchange) or of the file (after a
  // rename); one left behind would be removed by the next run.
  if (rewriting.switched == Switched::kExchanged ||
      rewriting.switched == Switched::kReplaced) {
    (void)DeleteName(place, rewriting.new_contents, nullptr);
  }
}

// The old contents are about to become the backup, the only copy of what a
// cut drops: a crash after lenx reports success must find them whole, even
// if the program that wrote them never made them durable. And from here to
// the switch no program may start writing the file, whose writes would go
// to the backup; one that already has it open for writing (one that opened
// it during the copy and still holds it) stops the rewrite.
void ReadyOldContents(Rewriting& rewriting) {
  const Handle file = rewriting.operation.file;
  std::string reason;
  if (!Sync(file, &reason)) {
    AbandonNewContents(rewriting, kExitWriteFailure, reason);
  }
  switch (HoldOffWriters(file)) {
    case Writers::kNone:
      rewriting.holding_off_writers = true;
      break;
    case Writers::kSome:
      AbandonNewContents(rewriting, kExitFileFailure, kOpenForWriting);
    case Writers::kUnknown:
      break;
  }
}

// The directory's lock again, for the switch, and what the other runs may
// have changed meanwhile: none can have touched the file (its lock is held),
// but one on a file that shares the backup name may have made or replaced
// the backup, and may still hold it. Waits for it as for any lock.
void LockForTheSwitch(Rewriting& rewriting) {
  const Operation& operation = rewriting.operation;
  const Place& place = operation.place;
  for (;;) {
    std::string why;
    if (!WaitForDirectoryLock(place, operation.typed_path, &why) ||
        !FileIsStillThere(rewriting, &why)) {
      AbandonNewContents(rewriting, kExitFileFailure, why);
    }
    const bool had_backup = rewriting.old_backup != kNoHandle;
    FileFacts backup;
    const NameState backup_state =
        LookUp(place, rewriting.backup, &backup, nullptr);
    const bool unchanged =
        had_backup ? backup_state == NameState::kTaken &&
                         backup.IsSameFileAs(rewriting.old_backup_facts)
                   : backup_state == NameState::kFree;
    if (unchanged) return;
    if (had_backup) {
      (void)Close(rewriting.old_backup, nullptr);  // held to lock only
      rewriting.old_backup = kNoHandle;
    }
    const BackupName examined = ExamineBackupName(rewriting, nullptr);
    switch (examined.verdict) {
      case BackupName::Verdict::kReady:
        return;
      case BackupName::Verdict::kItself:
        AbandonNewContents(rewriting, kExitFileFailure, kChangedAfterTheCheck);
      case BackupName::Verdict::kRefused:
        AbandonNewContents(rewriting, kExitFileFailure, examined.reason);
      case BackupName::Verdict::kBusy:
        break;
    }
    // Another run's, until it ends.
    (void)Close(rewriting.old_backup, nullptr);
    rewriting.old_backup = kNoHandle;
    if (!WaitWithoutTheDirectory(place, operation.typed_path, kBackupLocked)) {
      AbandonNewContents(rewriting, kExitFileFailure, kBackupLocked);
    }
  }
}

// Where an open file keeps its name (Windows), the check's own handles on the
// file and on the older backup would make every step of the switch fail.
// They hold no lock there (the directory's lock keeps other runs out), and
// the switch checks the file's identity again by its second name.
void ReleaseCheckedFiles(Rewriting& rewriting) {
  if (!kOpenFilesKeepTheirNames) return;
  if (rewriting.old_backup != kNoHandle) {
    (void)Close(rewriting.old_backup, nullptr);  // opened to look at only
    rewriting.old_backup = kNoHandle;
  }
  // Read-only, and read to the end.
  (void)Close(rewriting.operation.file, nullptr);
}

}  // namespace

ExitStatus Rewrite(const Operation& operation) {
  const Place& place = operation.place;
  Rewriting rewriting{
      operation,
      BackupNameFor(place.name),
      NewContentsNameFor(place),
      OldContentsNameFor(place),
      IncomingNameFor(place),
      ShownName(place.path),
      ShownName(place.directory_path + BackupNameFor(place.name))};
  // Nothing has changed yet, so an interruption needs no undo.
  if (InterruptingSignal() != 0) Stop(kExitWriteFailure);

  CheckBackupName(rewriting);
  // Where the directory's lock is let go during the copy, the name is
  // looked at again when it is taken back, before anything changes.
  const bool lets_the_directory_go =
      kFilesCanBeLocked && operation.file_locked &&
      operation.target_length > kLongestCopyHoldingTheDirectory;
  if (!lets_the_directory_go) CheckFileIsStillThere(rewriting);
  CheckWorkingNames(rewriting);
  CheckDirectoryIsWritable(rewriting);
  CreateNewFile(rewriting);
  EndIfInterrupted(rewriting);
  // Runs on the directory's other files may go on while this one copies:
  // the file's own lock keeps runs on it out, and the older backup's keeps
  // out runs on that.
  if (lets_the_directory_go) UnlockDirectory(place);

  std::string reason;
  Progress progress(operation.target_length);
  OlderBackupGivesWay room_maker(rewriting);
  CopyEngine engine(operation.file, operation.found, rewriting.made,
                    place.storage_known ? &place.storage : nullptr, progress,
                    room_maker);
  const bool transferred = operation.kind == Kind::kCut
                               ? CutTransfer(rewriting, engine, &reason)
                               : PadTransfer(rewriting, engine, &reason);
  // Whatever is said next must not land on the end of the progress line.
  progress.Finish();
  room_maker.Tell();
  if (!transferred) AbandonNewContents(rewriting, kExitWriteFailure, reason);
  // The holes that the copy and the fill left unwritten, up to the end,
  // which some file systems give room at once.
  if (engine.WrittenEnd() < operation.target_length) {
    Written set = SetLength(rewriting.made, operation.target_length, &reason);
    if (kFullDisksAreToldApart && set == Written::kNoRoom &&
        room_maker.MakeRoom(engine.WrittenEnd())) {
      set = SetLength(rewriting.made, operation.target_length, &reason);
    }
    room_maker.Tell();
    if (set != Written::kDone) {
      AbandonNewContents(rewriting, kExitWriteFailure, reason);
    }
  }
  FinishNewFile(rewriting);
  EndIfInterrupted(rewriting);
  if (lets_the_directory_go) LockForTheSwitch(rewriting);

  ReadyOldContents(rewriting);
  ReleaseCheckedFiles(rewriting);
  SwitchNames(rewriting);
  // The names are switched; until the directory is durable a crash could
  // still show the old ones.
  if (!SyncDirectory(place, &reason)) {
    Fail(kExitWriteFailure, operation.typed_path,
         "the new contents are in place, but the system could not make the "
         "change durable: " +
             reason);
  }
  // Too late to take anything back; the shell will see the interruption,
  // and the reader learns what it came after.
  if (InterruptingSignal() != 0) {
    Complain(operation.typed_path,
             "interrupted once the new contents were in place; the old ones "
             "are in " +
                 place.directory_path + rewriting.backup);
  }
  return kExitSuccess;
}

}  // namespace lenx
