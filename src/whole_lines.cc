#include "whole_lines.h"

#include <algorithm>
#include <cstddef>

#include "host_limits.h"

namespace lenx {
namespace {

// Lines are short next to a transfer block; this much at a time finds a
// boundary in one read or a few, and fits DOS's small heap.
constexpr std::size_t kSearchBlockSize = kTransferBlockSize / 16;

// Reads the bytes from offset up to end, or up to the end of the file when
// that comes first, into block; how many were read, or -1 when a read
// failed.
std::int64_t ReadSpan(Handle file, std::int64_t offset, std::int64_t end,
                      std::string* block, std::string* reason) {
  const std::size_t size = static_cast<std::size_t>(end - offset);
  std::size_t filled = 0;
  while (filled < size) {
    std::size_t delivered = 0;
    if (!ReadAt(file, offset + static_cast<std::int64_t>(filled),
                block->data() + filled, size - filled, &delivered, reason)) {
      return -1;
    }
    if (delivered == 0) break;  // shorter than it was measured
    filled += delivered;
  }
  return static_cast<std::int64_t>(filled);
}

// The first line feed from first to last (inclusive), block by block
// forwards; *found is -1 when there is none.
bool FirstLineFeed(Handle file, std::int64_t first, std::int64_t last,
                   std::string* block, std::int64_t* found,
                   std::string* reason) {
  *found = -1;
  for (std::int64_t offset = first; offset <= last;) {
    const std::int64_t end = std::min<std::int64_t>(
        last + 1, offset + static_cast<std::int64_t>(block->size()));
    const std::int64_t read = ReadSpan(file, offset, end, block, reason);
    if (read < 0) return false;
    const char* const begin = block->data();
    const char* const line_feed = std::find(begin, begin + read, '\n');
    if (line_feed != begin + read) {
      *found = offset + (line_feed - begin);
      return true;
    }
    if (read < end - offset) return true;  // the file ended early
    offset = end;
  }
  return true;
}

// The last line feed below end, block by block backwards; *found is -1 when
// there is none.
bool LastLineFeed(Handle file, std::int64_t end, std::string* block,
                  std::int64_t* found, std::string* reason) {
  *found = -1;
  while (end > 0) {
    const std::int64_t offset = std::max<std::int64_t>(
        0, end - static_cast<std::int64_t>(block->size()));
    const std::int64_t read = ReadSpan(file, offset, end, block, reason);
    if (read < 0) return false;
    for (std::int64_t i = read; i > 0; --i) {
      if ((*block)[static_cast<std::size_t>(i - 1)] == '\n') {
        *found = offset + i - 1;
        return true;
      }
    }
    end = offset;
  }
  return true;
}

}  // namespace

bool WholeLinesLength(Handle file, std::int64_t current_length,
                      std::int64_t target, Placement placement,
                      std::int64_t* kept, std::string* reason) {
  // No larger than the span searched: a short file's search costs next to
  // nothing.
  const std::int64_t span =
      placement == Placement::kEnd ? target : target + 1;
  std::string block(static_cast<std::size_t>(std::min<std::int64_t>(
                        static_cast<std::int64_t>(kSearchBlockSize),
                        std::max<std::int64_t>(span, 1))),
                    '\0');
  std::int64_t line_feed = -1;
  *kept = -1;
  if (placement == Placement::kEnd) {
    if (!LastLineFeed(file, target, &block, &line_feed, reason)) return false;
    if (line_feed >= 0) *kept = line_feed + 1;
    return true;
  }
  // A line feed just before the cut point keeps all target bytes; one at
  // the very end would keep none of them.
  const std::int64_t cut_point = current_length - target;
  const std::int64_t last = std::max(cut_point - 1, current_length - 2);
  if (!FirstLineFeed(file, cut_point - 1, last, &block, &line_feed, reason)) {
    return false;
  }
  if (line_feed >= 0) *kept = current_length - (line_feed + 1);
  return true;
}

}  // namespace lenx
