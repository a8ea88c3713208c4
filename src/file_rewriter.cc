#include "file_rewriter.h"

#include <cstdint>
#include <cstdio>

#include "console.h"
#include "host.h"
#include "number.h"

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

const char* PlacementWord(Placement placement) {
  return placement == Placement::kStart ? "start" : "end";
}

// Returns false when a read or a write failed along the way.
bool CutTransfer(const Operation& operation, std::FILE* source,
                 std::FILE* destination) {
  WriteConsole(std::string(kLineEnd) + "Cutting " +
               ShownName(operation.path) + " from " +
               PlacementWord(operation.placement) + " down to " +
               Decimal(operation.target_length) + " bytes." +
               std::string(kLineEnd));
  if (operation.placement == Placement::kStart) {
    const std::int64_t skipped =
        operation.current_length - operation.target_length;
    if (!SeekFromStart(source, skipped)) return false;
  }
  std::int32_t copied = 0;
  while (copied < operation.target_length) {
    std::size_t request =
        static_cast<std::size_t>(operation.target_length - copied);
    if (request > kTransferBlockSize) request = kTransferBlockSize;
    const std::size_t delivered =
        std::fread(transfer_buffer, 1, request, source);
    if (delivered == 0) break;
    if (std::fwrite(transfer_buffer, 1, delivered, destination) != delivered) {
      return false;
    }
    copied += static_cast<std::int32_t>(delivered);
  }
  return !std::ferror(source);
}

bool PadTransfer(const Operation& operation, std::FILE* source,
                 std::FILE* destination) {
  WriteConsole(std::string(kLineEnd) + "Padding " + ShownName(operation.path) +
               " at " + PlacementWord(operation.placement) + " up to " +
               Decimal(operation.target_length) + " bytes." +
               std::string(kLineEnd));
  const unsigned char fill = ParseFillByte(operation.fill_text);
  const std::int64_t fill_count =
      operation.target_length - operation.current_length;
  if (operation.placement == Placement::kStart &&
      !WriteByteRepeatedly(destination, fill, fill_count)) {
    return false;
  }
  if (!CopyByteByByte(source, destination)) return false;
  return operation.placement == Placement::kStart ||
         WriteByteRepeatedly(destination, fill, fill_count);
}

}  // namespace

std::string BackupNameFor(std::string_view path) {
  const std::size_t own_name = FileNameStart(path);
  const std::size_t last_dot = path.rfind('.');
  std::string backup(path);
  if (last_dot != std::string_view::npos && last_dot >= own_name) {
    backup.resize(last_dot);
  }
  return backup + ".BAK";
}

ExitStatus Rewrite(const Operation& operation) {
  const std::string backup = BackupNameFor(operation.path);
  const std::string shown_name = ShownName(operation.path);
  const std::string shown_backup = ShownName(backup);
  if (backup.size() > kLongestBackupName) {
    Stop(kExitFileFailure, std::string(kLineEnd) + "Unable to back up " +
                               shown_name + ": the name " + shown_backup +
                               " is too long." + std::string(kLineEnd));
  }
  // Deleting the old backup would delete the file itself, before its
  // contents were safe anywhere.
  if (NameTheSameFile(operation.path, backup.c_str())) {
    Stop(kExitFileFailure, std::string(kLineEnd) + "Unable to back up " +
                               shown_name + ": " + shown_backup +
                               " is the file itself." + std::string(kLineEnd));
  }

  // An old backup that cannot be deleted makes the rename fail just below.
  (void)DeleteFile(backup.c_str());
  if (!RenameNoReplace(operation.path, backup.c_str())) {
    Stop(kExitFileFailure, std::string(kLineEnd) + "Unable to rename " +
                               shown_name + " to " + shown_backup);
  }

  // From here on the old contents are safe under the backup name, and a
  // stop leaves them there.
  std::FILE* source = OpenForReading(backup.c_str());
  if (source == nullptr) Stop(kExitFileFailure);
  std::FILE* destination = CreateAnew(operation.path, source);
  if (destination == nullptr) Stop(kExitFileFailure);
  (void)std::setvbuf(source, source_stream_buffer, _IOFBF, kStreamBufferSize);
  (void)std::setvbuf(destination, destination_stream_buffer, _IOFBF,
                     kStreamBufferSize);

  const bool transferred = operation.kind == Kind::kCut
                               ? CutTransfer(operation, source, destination)
                               : PadTransfer(operation, source, destination);

  (void)std::fclose(source);  // read only; its close cannot lose anything
  const bool closed = std::fclose(destination) == 0;
  if (transferred && closed) return kExitSuccess;
  WriteConsole(std::string(kLineEnd) + "Unable to write " + shown_name +
               "; its old contents are in " + shown_backup +
               std::string(kLineEnd));
  return kExitWriteFailure;
}

}  // namespace lenx
