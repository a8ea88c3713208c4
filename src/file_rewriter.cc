#include "file_rewriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "host.h"
#include "progress.h"

namespace lenx {
namespace {

// The stream buffers are ours rather than the library's: its own are a few
// KiB, which would make a large cut several system calls per block. A power
// of two, because after a seek the library reads from the position rounded
// down to a multiple of the buffer size. 512 KiB cut a page-cached file on
// disk fastest: 256 KiB was a few per cent slower, 1 MiB and 64 KiB over a
// tenth; on tmpfs and in the pad every size from 64 KiB to 1 MiB was alike.
constexpr std::size_t kStreamBufferSize = std::size_t{1} << 19;
char source_stream_buffer[kStreamBufferSize];
char destination_stream_buffer[kStreamBufferSize];

char transfer_buffer[kTransferBlockSize];

// The fill goes through the stream's buffer, which writes it out 512 KiB at a
// time. Blocks of 1 MiB, or writes past the stream straight to the file,
// were no faster: making the new file's pages is what a fill costs.
char fill_buffer[kTransferBlockSize];

// How much one call of the kernel's copy is asked for: large enough that the
// calls cost nothing beside the copy itself, small enough that a signal is
// seen between two of them within a fraction of a second.
constexpr std::int64_t kKernelCopyChunk = std::int64_t{64} << 20;

constexpr const char* kEndedEarly =
    "the backup ended before the length measured at the check";

// The progress line of the rewrite under way, while there is one, and what
// the loops below have moved for it so far.
Progress* rewrite_progress = nullptr;
std::int64_t bytes_moved = 0;

void Moved(std::int64_t bytes) {
  bytes_moved += bytes;
  if (rewrite_progress != nullptr) rewrite_progress->Advance(bytes_moved);
}

const char* PlacementWord(Placement placement) {
  return placement == Placement::kStart ? "start" : "end";
}

// The system's text for the error the last failing stream call left.
std::string StreamFailure() { return std::strerror(errno); }

// A rewrite under way: what the undo must close, and how it recognises the
// file that lenx made.
struct Rewriting {
  const Operation& operation;
  std::string backup;
  std::FILE* source = nullptr;
  std::FILE* destination = nullptr;
  bool created = false;
  FileFacts made;
};

// Puts the old contents back under the file's own name: over lenx's own
// unfinished file, or into a name left free, but never over anything else
// (a logger that opens its log by name may have made it anew). Returns true
// when the name holds the old contents again; otherwise why_not says why.
bool PutBack(const Rewriting& rewriting, std::string* why_not) {
  const char* path = rewriting.operation.path.c_str();
  const char* backup = rewriting.backup.c_str();
  FileFacts holder;
  bool put_back = false;
  switch (LookUpName(path, &holder)) {
    case NameState::kFree:
      put_back = RenameNoReplace(backup, path);
      break;
    case NameState::kTaken:
      if (!rewriting.created || !holder.IsSameFileAs(rewriting.made)) {
        *why_not = "the name now belongs to another file";
        return false;
      }
      put_back = RenameReplacing(backup, path);
      // The unfinished file must not stay under the name: the next run would
      // take it for the file and delete the backup, the only copy. Gone, the
      // name makes that run a missing file instead.
      if (!put_back) {
        const std::string why = LastFailure();
        FileFacts still;
        if (LookUpName(path, &still) == NameState::kTaken &&
            still.IsSameFileAs(rewriting.made)) {
          (void)DeleteFile(path);
        }
        *why_not = why;
        return false;
      }
      break;
    case NameState::kUnknown:
      break;
  }
  if (!put_back) *why_not = LastFailure();
  return put_back;
}

// Ends a rewrite that cannot be finished, leaving the file as it was found
// where that can be done, and says where the old contents are. A signal's
// interruption then ends lenx as the signal would have.
[[noreturn]] void Undo(Rewriting& rewriting, ExitStatus status,
                       const std::string& reason) {
  // Whatever is said next must not land on the end of the progress line.
  if (rewrite_progress != nullptr) rewrite_progress->Finish();
  // Both were opened by lenx and the new contents are being thrown away, so
  // nothing their closing reports matters any more.
  if (rewriting.destination != nullptr) (void)std::fclose(rewriting.destination);
  if (rewriting.source != nullptr) (void)std::fclose(rewriting.source);
  const std::string shown_name = ShownName(rewriting.operation.path);
  // A call cut short by the signal failed because of it, not on its own.
  const std::string cause =
      InterruptingSignal() != 0 ? std::string("interrupted") : reason;
  std::string why_not;
  std::string message;
  if (PutBack(rewriting, &why_not)) {
    Complain(rewriting.operation.path, cause);
    message = std::string(kLineEnd) + "Unable to write " + shown_name +
              "; it keeps its old contents." + std::string(kLineEnd);
  } else {
    Complain(rewriting.operation.path, cause + "; the old contents stay in " +
                                           rewriting.backup + " (" + why_not +
                                           ")");
    message = std::string(kLineEnd) + "Unable to write " + shown_name +
              "; its old contents are in " + ShownName(rewriting.backup) +
              std::string(kLineEnd);
  }
  if (InterruptingSignal() != 0) {
    WriteConsole(message);
    EndAsInterrupted(InterruptingSignal());
  }
  Stop(status, message);
}

void UndoIfInterrupted(Rewriting& rewriting) {
  if (InterruptingSignal() != 0) {
    Undo(rewriting, kExitWriteFailure, "interrupted");
  }
}

// Copies count bytes from the source's position through the transfer
// buffer, one read and one write per block.
bool CopyInBlocks(std::FILE* source, std::FILE* destination,
                  std::int64_t count, std::string* reason) {
  while (count > 0) {
    if (InterruptingSignal() != 0) {
      *reason = "interrupted";
      return false;
    }
    const std::size_t request =
        count < static_cast<std::int64_t>(kTransferBlockSize)
            ? static_cast<std::size_t>(count)
            : kTransferBlockSize;
    const std::size_t delivered =
        std::fread(transfer_buffer, 1, request, source);
    if (delivered == 0) {
      *reason = std::ferror(source) ? StreamFailure() : kEndedEarly;
      return false;
    }
    if (std::fwrite(transfer_buffer, 1, delivered, destination) != delivered) {
      *reason = StreamFailure();
      return false;
    }
    count -= static_cast<std::int64_t>(delivered);
    Moved(static_cast<std::int64_t>(delivered));
  }
  return true;
}

// Copies exactly count bytes of the backup, from offset bytes past its start,
// to the end of the new file. A source that ends before them is a failure:
// the file shrank after it was measured.
//
// The kernel copies when it can, which spares two copies through lenx's
// memory and, on a file system with shared extents, copies nothing at all.
// When it refuses before the first byte, the blocks do the whole copy. So do
// they when it reports the end at once: a file system that cannot copy may
// say so that way, and the blocks find out whether the backup really ended.
// Once bytes have moved, anything but more bytes is a failure.
bool CopyExactly(std::FILE* source, std::int64_t offset,
                 std::FILE* destination, std::int64_t count,
                 std::string* reason) {
  std::int64_t copied = 0;
  while (copied < count) {
    if (InterruptingSignal() != 0) {
      *reason = "interrupted";
      return false;
    }
    const std::int64_t request = std::min(count - copied, kKernelCopyChunk);
    std::int64_t this_call = 0;
    switch (CopyInKernel(source, offset + copied, destination, request,
                         &this_call)) {
      case KernelCopy::kCopied:
        copied += this_call;
        Moved(this_call);
        continue;
      case KernelCopy::kEnded:
        if (copied > 0) {
          *reason = kEndedEarly;
          return false;
        }
        break;
      case KernelCopy::kRefused:
        if (copied > 0) {
          *reason = LastFailure();
          return false;
        }
        break;
      case KernelCopy::kFailed:
        *reason = LastFailure();
        return false;
    }
    // Nothing has been copied, and the destination is where it was.
    if (offset != 0 && !SeekFromStart(source, offset)) {
      *reason = LastFailure();
      return false;
    }
    return CopyInBlocks(source, destination, count, reason);
  }
  return true;
}

// Writes count copies of fill in blocks from a buffer filled once.
bool WriteFill(std::FILE* destination, unsigned char fill, std::int64_t count,
               std::string* reason) {
  std::memset(fill_buffer, fill, sizeof fill_buffer);
  while (count > 0) {
    if (InterruptingSignal() != 0) {
      *reason = "interrupted";
      return false;
    }
    const std::size_t block =
        count < static_cast<std::int64_t>(sizeof fill_buffer)
            ? static_cast<std::size_t>(count)
            : sizeof fill_buffer;
    if (std::fwrite(fill_buffer, 1, block, destination) != block) {
      *reason = StreamFailure();
      return false;
    }
    count -= static_cast<std::int64_t>(block);
    Moved(static_cast<std::int64_t>(block));
  }
  return true;
}

bool CutTransfer(const Operation& operation, std::FILE* source,
                 std::FILE* destination, std::string* reason) {
  WriteConsole(std::string(kLineEnd) + "Cutting " +
               ShownName(operation.path) + " from " +
               PlacementWord(operation.placement) + " down to " +
               Decimal(operation.target_length) + " bytes." +
               std::string(kLineEnd));
  const std::int64_t skipped =
      operation.placement == Placement::kStart
          ? operation.current_length - operation.target_length
          : 0;
  return CopyExactly(source, skipped, destination, operation.target_length,
                     reason);
}

bool PadTransfer(const Operation& operation, std::FILE* source,
                 std::FILE* destination, std::string* reason) {
  WriteConsole(std::string(kLineEnd) + "Padding " + ShownName(operation.path) +
               " at " + PlacementWord(operation.placement) + " up to " +
               Decimal(operation.target_length) + " bytes." +
               std::string(kLineEnd));
  const unsigned char fill = operation.fill;
  const std::int64_t fill_count =
      operation.target_length - operation.current_length;
  if (operation.placement == Placement::kStart &&
      !WriteFill(destination, fill, fill_count, reason)) {
    return false;
  }
  // Bytes appended after the check stay in the backup: the new file is the
  // file as it was measured, padded.
  if (!CopyExactly(source, 0, destination, operation.current_length, reason)) {
    return false;
  }
  return operation.placement == Placement::kStart ||
         WriteFill(destination, fill, fill_count, reason);
}

}  // namespace

std::string BackupNameFor(std::string_view path) {
  std::size_t own_name = FileNameStart(path);
  // Dots that begin the name (.bashrc, ..x) are part of it and start no
  // extension; otherwise every dotfile would share the backup ".BAK".
  while (own_name < path.size() && path[own_name] == '.') ++own_name;
  const std::size_t last_dot = path.rfind('.');
  std::string backup(path);
  if (last_dot != std::string_view::npos && last_dot >= own_name) {
    backup.resize(last_dot);
  }
  return backup + ".BAK";
}

ExitStatus Rewrite(const Operation& operation) {
  const std::string& path = operation.path;
  const std::string backup = BackupNameFor(path);
  const std::string shown_name = ShownName(path);
  const std::string shown_backup = ShownName(backup);
  const std::string rename_failed =
      std::string(kLineEnd) + "Unable to rename " + shown_name + " to " +
      shown_backup;
  // Nothing has changed yet, so an interruption needs no undo.
  if (InterruptingSignal() != 0) EndAsInterrupted(InterruptingSignal());

  // Only an old backup may be deleted, and only when lenx can tell what the
  // name holds: deleting the file itself, or a name the system could not
  // look at, might lose the only copy of the contents.
  FileFacts held;
  const NameState backup_state = LookUpName(backup.c_str(), &held);
  if (backup_state == NameState::kUnknown) {
    Complain(backup, LastFailure());
    Stop(kExitFileFailure, rename_failed);
  }
  if (backup_state == NameState::kTaken &&
      held.IsSameFileAs(operation.found)) {
    Complain(path, "is its own backup");
    Stop(kExitFileFailure, std::string(kLineEnd) + "Unable to back up " +
                               shown_name + ": " + shown_backup +
                               " is the file itself." + std::string(kLineEnd));
  }
  // The name must still hold the file that was checked and measured.
  FileFacts now;
  const NameState file_state = LookUpName(path.c_str(), &now);
  if (file_state != NameState::kTaken || !now.regular ||
      !now.IsSameFileAs(operation.found)) {
    Complain(path, file_state == NameState::kUnknown
                       ? LastFailure()
                       : "changed after lenx checked it");
    Stop(kExitFileFailure, rename_failed);
  }
  if (backup_state == NameState::kTaken &&
      (!LockOldBackup(backup.c_str(), held) || !DeleteFile(backup.c_str()))) {
    Complain(backup, LastFailure());
    Stop(kExitFileFailure, rename_failed);
  }
  if (!RenameNoReplace(path.c_str(), backup.c_str())) {
    Complain(path, LastFailure());
    Stop(kExitFileFailure, rename_failed);
  }

  // From here on the old contents are under the backup name only, and every
  // failure puts them back.
  Rewriting rewriting{operation, backup, nullptr, nullptr, false, {}};
  UndoIfInterrupted(rewriting);
  FileFacts source_facts;
  rewriting.source = OpenForReading(backup.c_str(), &source_facts);
  if (rewriting.source == nullptr) {
    Undo(rewriting, kExitFileFailure, LastFailure());
  }
  if (!source_facts.IsSameFileAs(operation.found)) {
    Undo(rewriting, kExitFileFailure, "changed after lenx checked it");
  }
  rewriting.destination =
      CreateNew(path.c_str(), operation.found, &rewriting.made);
  if (rewriting.destination == nullptr) {
    Undo(rewriting, kExitFileFailure, LastFailure());
  }
  rewriting.created = true;
  UndoIfInterrupted(rewriting);
  (void)std::setvbuf(rewriting.source, source_stream_buffer, _IOFBF,
                     kStreamBufferSize);
  (void)std::setvbuf(rewriting.destination, destination_stream_buffer, _IOFBF,
                     kStreamBufferSize);

  std::string reason;
  Progress progress(operation.target_length);
  rewrite_progress = &progress;
  const bool transferred =
      operation.kind == Kind::kCut
          ? CutTransfer(operation, rewriting.source, rewriting.destination,
                        &reason)
          : PadTransfer(operation, rewriting.source, rewriting.destination,
                        &reason);
  if (!transferred) Undo(rewriting, kExitWriteFailure, reason);

  (void)std::fclose(rewriting.source);  // read only; closing loses nothing
  rewriting.source = nullptr;
  // A close can report success even though writing out its buffer failed,
  // so the buffer is written out first, on its own.
  if (std::fflush(rewriting.destination) != 0) {
    Undo(rewriting, kExitWriteFailure, StreamFailure());
  }
  FinishNew(rewriting.destination, operation.found);
  std::FILE* const destination = rewriting.destination;
  rewriting.destination = nullptr;  // closed below, whatever the result
  if (std::fclose(destination) != 0) {
    Undo(rewriting, kExitWriteFailure, StreamFailure());
  }
  UndoIfInterrupted(rewriting);
  progress.Finish();
  rewrite_progress = nullptr;
  return kExitSuccess;
}

}  // namespace lenx
