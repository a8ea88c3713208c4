// The copy engine: moves the bytes of a rewrite from the old file into the
// new one, and writes the fill of a pad.
#ifndef LENX_COPY_ENGINE_H_
#define LENX_COPY_ENGINE_H_

#include <cstdint>
#include <string>

#include "host.h"
#include "progress.h"

namespace lenx {

// What a copy engine asks of its rewrite when a write finds the disk or the
// quota full.
class RoomMaker {
 public:
  // Makes room for the rest of the new file, done of its bytes being
  // written (or left as holes) so far; true when it did, so that the write
  // is worth trying once more.
  virtual bool MakeRoom(std::int64_t done) = 0;

 protected:
  ~RoomMaker() = default;
};

// One rewrite's bytes on their way: from the old file, into the new one,
// which must be new (what it leaves unwritten reads as zeros once the
// rewriter sets the new file's length), with progress told of every byte.
class CopyEngine {
 public:
  // source_facts: the source as measured, which says whether it may have
  // holes to look for. storage: what the destination is stored on, or null
  // where the system would not say. room_maker is asked when a write finds
  // no room.
  CopyEngine(Handle source, const FileFacts& source_facts, Handle destination,
             const StorageFacts* storage, Progress& progress,
             RoomMaker& room_maker)
      : source_(source),
        source_may_have_holes_(source_facts.allocated < source_facts.length),
        destination_(destination),
        storage_(storage),
        progress_(progress),
        room_maker_(room_maker) {}

  // Copies exactly count bytes of the source, from source_offset, to
  // destination_offset; the source's holes are left unwritten where the
  // destination's gaps read as zeros, and written as zeros elsewhere. A source
  // that ends before the count is a failure: the file shrank after it was
  // measured. false with the reason otherwise, "interrupted" among them.
  bool Copy(std::int64_t source_offset, std::int64_t destination_offset,
            std::int64_t count, std::string* reason);

  // Writes count copies of fill from offset on. Zeros are left unwritten
  // where the host's holes read as zeros and so do the destination's gaps.
  // Where the file system shares blocks, one block of the fill is written
  // and the rest shares it.
  bool Fill(std::int64_t offset, std::int64_t count, unsigned char fill,
            std::string* reason);

  // Where the last byte written so far ends: what the new file's length is
  // before holes at its end are made by setting it.
  std::int64_t WrittenEnd() const { return written_end_; }

 private:
  bool CopyInBlocks(std::int64_t source_offset, std::int64_t destination_offset,
                    std::int64_t count, std::string* reason);
  bool CopyData(std::int64_t source_offset, std::int64_t destination_offset,
                std::int64_t count, bool kernel, std::string* reason);
  bool CopyInKernelOrBlocks(std::int64_t source_offset,
                            std::int64_t destination_offset, std::int64_t count,
                            std::string* reason);
  bool Write(std::int64_t offset, const char* bytes, std::size_t size,
             std::string* reason);
  bool FillInBlocks(std::int64_t offset, std::int64_t count,
                    std::string* reason);
  bool FillShared(std::int64_t offset, std::int64_t count, std::string* reason);
  const StorageFacts* Storage() const { return storage_; }
  void Moved(std::int64_t bytes);
  void Wrote(std::int64_t end);

  Handle source_;
  bool source_may_have_holes_;
  Handle destination_;
  const StorageFacts* storage_;
  Progress& progress_;
  RoomMaker& room_maker_;
  std::int64_t moved_ = 0;
  std::int64_t written_end_ = 0;
};

}  // namespace lenx

#endif  // LENX_COPY_ENGINE_H_
