#include "copy_engine.h"

#include <algorithm>
#include <cstring>

namespace lenx {
namespace {

// The one buffer that bytes pass through when the system does not copy them
// itself, and that the fill is written from; the host says how large.
char transfer_buffer[kTransferBlockSize];

// How much one call of the kernel's copy is asked for: large enough that the
// calls cost nothing beside the copy itself, small enough that a signal is
// seen between two of them within a fraction of a second.
constexpr std::int64_t kKernelCopyChunk = std::int64_t{64} << 20;

// How much of the fill one clone is asked to share at most: the clones
// double what they share up to this, so that a long fill takes a few calls,
// and a signal is still seen between two of them at once.
constexpr std::int64_t kCloneChunk = std::int64_t{64} << 20;

constexpr const char* kEndedEarly =
    "ended before the length measured at the check";

std::int64_t BlockFor(std::int64_t left) {
  return std::min(left, static_cast<std::int64_t>(kTransferBlockSize));
}

// Whether the kernel's copy beats reads and writes of large blocks for these
// offsets: where the file system shares extents it copies nothing at all,
// but only between offsets on its block boundaries. Elsewhere on a disk it
// copies through a pipe. Measured on ext4 with a 256 MiB file, that is as
// fast as 1 MiB blocks once the new file is synced, as lenx always does it
// (0.46 s either way for a cut off every block boundary), and with the
// syncs skipped as fast for a cut from offset 0 but 1.5 times slower for one
// off every boundary (153 ms against 99 ms), so the blocks stay there.
bool KernelCopiesBest(const StorageFacts& storage, std::int64_t source_offset,
                      std::int64_t destination_offset) {
  switch (storage.kind) {
    case Storage::kMemory:
    case Storage::kNetwork:
    case Storage::kHostCopies:
      return true;
    case Storage::kSharedExtents:
      return source_offset % storage.block_size == 0 &&
             destination_offset % storage.block_size == 0;
    case Storage::kOther:
      return false;
  }
  return false;
}

}  // namespace

void CopyEngine::Moved(std::int64_t bytes) {
  moved_ += bytes;
  progress_.Advance(moved_);
}

void CopyEngine::Wrote(std::int64_t end) {
  written_end_ = std::max(written_end_, end);
}

// A write that finds no room is tried once more if room could be made.
bool CopyEngine::Write(std::int64_t offset, const char* bytes, std::size_t size,
                       std::string* reason) {
  Written written = WriteAt(destination_, offset, bytes, size, reason);
  if (kFullDisksAreToldApart && written == Written::kNoRoom &&
      room_maker_.MakeRoom(moved_)) {
    written = WriteAt(destination_, offset, bytes, size, reason);
  }
  return written == Written::kDone;
}

// Copies count bytes through the transfer buffer, one read and one write
// per block.
bool CopyEngine::CopyInBlocks(std::int64_t source_offset,
                              std::int64_t destination_offset,
                              std::int64_t count, std::string* reason) {
  while (count > 0) {
    if (InterruptingSignal() != 0) {
      *reason = kInterrupted;
      return false;
    }
    std::size_t delivered = 0;
    if (!ReadAt(source_, source_offset, transfer_buffer,
                static_cast<std::size_t>(BlockFor(count)), &delivered,
                reason)) {
      return false;
    }
    if (delivered == 0) {
      *reason = kEndedEarly;
      return false;
    }
    if (!Write(destination_offset, transfer_buffer, delivered, reason)) {
      return false;
    }
    const auto moved = static_cast<std::int64_t>(delivered);
    source_offset += moved;
    destination_offset += moved;
    count -= moved;
    Wrote(destination_offset);
    Moved(moved);
  }
  return true;
}

// The kernel copies when it can. When it refuses before the first byte, the
// blocks do the whole copy. So do they when it reports the end at once: a
// file system that cannot copy may say so that way, and the blocks find out
// whether the source really ended. Once bytes have moved, anything but more
// bytes is a failure.
bool CopyEngine::CopyInKernelOrBlocks(std::int64_t source_offset,
                                      std::int64_t destination_offset,
                                      std::int64_t count, std::string* reason) {
  std::int64_t copied = 0;
  while (copied < count) {
    if (InterruptingSignal() != 0) {
      *reason = kInterrupted;
      return false;
    }
    const std::int64_t request = std::min(count - copied, kKernelCopyChunk);
    std::int64_t this_call = 0;
    switch (CopyInKernel(source_, source_offset + copied, destination_,
                         destination_offset + copied, request, &this_call,
                         reason)) {
      case KernelCopy::kCopied:
        copied += this_call;
        Wrote(destination_offset + copied);
        Moved(this_call);
        continue;
      case KernelCopy::kEnded:
        if (copied > 0) {
          *reason = kEndedEarly;
          return false;
        }
        break;
      case KernelCopy::kRefused:
        if (copied > 0) return false;
        break;
      case KernelCopy::kNoRoom:
        // Asked once, and the call made again once room is made.
        if (room_maker_.MakeRoom(moved_)) continue;
        return false;
      case KernelCopy::kFailed:
        return false;
    }
    return CopyInBlocks(source_offset, destination_offset, count, reason);
  }
  return true;
}

bool CopyEngine::CopyData(std::int64_t source_offset,
                          std::int64_t destination_offset, std::int64_t count,
                          bool kernel, std::string* reason) {
  return kernel
             ? CopyInKernelOrBlocks(source_offset, destination_offset, count,
                                    reason)
             : CopyInBlocks(source_offset, destination_offset, count, reason);
}

bool CopyEngine::Copy(std::int64_t source_offset,
                      std::int64_t destination_offset, std::int64_t count,
                      std::string* reason) {
  const StorageFacts* storage = Storage();
  const bool kernel =
      storage != nullptr &&
      KernelCopiesBest(*storage, source_offset, destination_offset);
  // A file that takes all its length on the disk has no hole to look for;
  // the search costs a walk of its pages. Where a hole left unwritten would
  // not read as zeros, the source's holes are copied as the zeros they read
  // as.
  if (!source_may_have_holes_ ||
      (storage != nullptr && !storage->gaps_read_as_zeros)) {
    return CopyData(source_offset, destination_offset, count, kernel, reason);
  }
  const std::int64_t end = source_offset + count;
  // Only the data is copied; a hole stays a hole.
  std::int64_t at = source_offset;
  while (at < end) {
    std::int64_t data = 0;
    std::int64_t hole = 0;
    if (!FindData(source_, at, &data, reason) ||
        (data >= 0 && !FindHole(source_, data, &hole, reason))) {
      return false;
    }
    if (data < 0 || data >= end) break;  // holes, or the end, from here on
    Moved(data - at);  // a hole, which is done as soon as it is seen
    const std::int64_t stop = std::min(hole, end);
    if (!CopyData(data, destination_offset + (data - source_offset),
                  stop - data, kernel, reason)) {
      return false;
    }
    at = stop;
  }
  if (at == end) return true;  // data to the very end: the file is that long
  // What looked like a hole at the end may be a file that shrank.
  FileFacts now;
  if (!Measure(source_, &now, reason)) return false;
  if (now.length < end) {
    *reason = kEndedEarly;
    return false;
  }
  return true;
}

// Writes count bytes of the fill already in the transfer buffer, a block per
// write.
inline bool CopyEngine::FillInBlocks(std::int64_t offset, std::int64_t count,
                                     std::string* reason) {
  while (count > 0) {
    if (InterruptingSignal() != 0) {
      *reason = kInterrupted;
      return false;
    }
    const std::int64_t block = BlockFor(count);
    if (!Write(offset, transfer_buffer, static_cast<std::size_t>(block),
               reason)) {
      return false;
    }
    offset += block;
    count -= block;
    Wrote(offset);
    Moved(block);
  }
  return true;
}

// Whether the file system shares blocks is found out by trying: the fill up
// to the first block boundary is written, then one buffer of it, and the
// rest shares that buffer's blocks but for the part of a block at the end,
// which is written too. Where the system refuses to share, at the first
// clone or any later one, writes take over from there; the bytes are the
// same either way, and so is the sync that makes them durable.
inline bool CopyEngine::FillShared(std::int64_t offset, std::int64_t count,
                                   std::string* reason) {
  constexpr auto kBlock = static_cast<std::int64_t>(kTransferBlockSize);
  const StorageFacts* storage = Storage();
  if (storage == nullptr || storage->block_size <= 0 ||
      kBlock % storage->block_size != 0) {
    return FillInBlocks(offset, count, reason);
  }
  const std::int64_t unit = storage->block_size;
  const std::int64_t end = offset + count;
  const std::int64_t source = (offset + unit - 1) / unit * unit;
  const std::int64_t shared_end = end / unit * unit;
  // Less than a buffer to share: nothing to gain from a clone.
  if (shared_end - source < 2 * kBlock) {
    return FillInBlocks(offset, count, reason);
  }
  if (!FillInBlocks(offset, source - offset, reason) ||
      !FillInBlocks(source, kBlock, reason)) {
    return false;
  }
  std::int64_t at = source + kBlock;
  while (at < shared_end) {
    if (InterruptingSignal() != 0) {
      *reason = kInterrupted;
      return false;
    }
    // All that is shared so far is the source of the next clone.
    const std::int64_t part =
        std::min({at - source, shared_end - at, kCloneChunk});
    switch (CloneRange(destination_, source, at, part, reason)) {
      case Sharing::kShared:
        at += part;
        Wrote(at);
        Moved(part);
        continue;
      case Sharing::kRefused:
        break;
      case Sharing::kNoRoom:
        // Asked once, and the clone made again once room is made.
        if (room_maker_.MakeRoom(moved_)) continue;
        return false;
      case Sharing::kFailed:
        return false;
    }
    break;
  }
  return FillInBlocks(at, end - at, reason);
}

bool CopyEngine::Fill(std::int64_t offset, std::int64_t count,
                      unsigned char fill, std::string* reason) {
  if (fill == 0 && kHolesReadAsZeros) {
    const StorageFacts* storage = Storage();
    if (storage != nullptr && storage->gaps_read_as_zeros) {
      Moved(count);  // a hole, made with the new file's length
      return true;
    }
  }
  // Only as much of the buffer as the fill needs: a page not touched is a
  // page the run never pays for.
  std::memset(transfer_buffer, fill, static_cast<std::size_t>(BlockFor(count)));
  // Where no block is ever shared, the code that would try is left out: on
  // DOS every byte of the segment counts.
  if constexpr (kBlocksMayBeShared) return FillShared(offset, count, reason);
  return FillInBlocks(offset, count, reason);
}

}  // namespace lenx
