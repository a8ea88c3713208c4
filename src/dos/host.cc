// The DOS host: host.h's calls made with int 21h, for LENX.COM.
//
// DOS runs one program at a time and has no locks, links, owners, unnamed
// files or exchange of names, so those calls say so and the rewriter takes
// its other way. A file has no number of its own there: it is known by the
// full path DOS makes of its name, which nothing else can share, as DOS has
// no second names for a file.
//
// The rewriter's working names are 8.3 names here, NAME.LXN for the new
// contents and NAME.LXO for the old ones, and as DOS's rename never
// replaces a file, the rewriter moves the older backup aside as NAME.LXB
// while it switches the names. No DOS program uses those extensions, and
// lenx refuses to rewrite a file that has one. FAT has no identities, so
// LookUp gives each entry's date, by which the core tells a stopped run's
// files from others'.
#include "host.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos.h"
#include "host_defaults/reason.h"

namespace lenx {
namespace {

// DOS's words for the error of the call that failed last.
bool ReportDosError(std::string* reason) {
  return Report(reason, dos::ErrorText(dos::LastError()));
}

// The longest file DOS can hold: FAT32's sizes are 32 bits, unsigned.
constexpr std::int64_t kLargestFile = 0xFFFFFFFF;

// DOS has no signals; a Ctrl+C or Ctrl+Break is reported as SIGINT's number,
// as the other hosts report it.
constexpr int kBreakSignal = 2;

std::string PathOf(const Place& place, const std::string& name) {
  return place.directory_path + name;
}

bool HasWildcard(std::string_view path) {
  return path.find_first_of("*?") != std::string_view::npos;
}

// The file's identity: its drive and a 64-bit FNV-1a hash of its full path.
bool Identify(const std::string& path, FileFacts* facts, std::string* reason) {
  char full[128];
  if (!dos::FullPath(path.c_str(), full)) return ReportDosError(reason);
  std::uint64_t hash = 14695981039346656037ull;
  for (const char* c = full; *c != '\0'; ++c) {
    hash = (hash ^ static_cast<unsigned char>(*c)) * 1099511628211ull;
  }
  facts->volume = static_cast<std::uint64_t>(full[0]);
  facts->index = hash;
  return true;
}

constexpr std::uint16_t kKeptAttributes =
    dos::kReadOnly | dos::kHidden | dos::kSystem;

// The paths of the files open through this host, by handle, for the calls
// that DOS answers only by name. DOS gives a program 20 handles.
constexpr std::size_t kHandles = 20;
std::string open_paths[kHandles];
// The hidden and system attributes a file made here was made with, and
// those it gets once it is closed.
constexpr std::uint8_t kGivenAttributes = dos::kHidden | dos::kSystem;
std::uint16_t made_with[kHandles];
std::uint16_t given_attributes[kHandles];

std::string* OpenPath(Handle file) {
  if (file < 0 || static_cast<std::size_t>(file) >= kHandles) return nullptr;
  return &open_paths[file];
}

void Remember(Handle file, const std::string& path) {
  if (std::string* slot = OpenPath(file)) *slot = path;
}

dos::Handle DosHandle(Handle file) { return static_cast<dos::Handle>(file); }

// Opens path for reading if it is a file and not a device.
Handle OpenRegular(const std::string& path, FileFacts* facts,
                   std::string* reason) {
  if (HasWildcard(path)) {
    Report(reason, kWildcard);
    return kNoHandle;
  }
  const std::optional<dos::Handle> opened =
      dos::Open(path.c_str(), dos::Access::kRead);
  if (!opened) {
    ReportDosError(reason);
    return kNoHandle;
  }
  const Handle file = *opened;
  Remember(file, path);
  if (!Measure(file, facts, reason)) {
    (void)Close(file, nullptr);  // only opened to read
    return kNoHandle;
  }
  if (!facts->regular) {
    (void)Close(file, nullptr);
    Report(reason, kNotARegularFile);
    return kNoHandle;
  }
  return file;
}

std::optional<dos::FoundEntry> EntryOf(const Place& place,
                                       const std::string& name) {
  const std::string path = PathOf(place, name);
  if (HasWildcard(path)) return std::nullopt;
  return dos::FindFirst(path.c_str());
}

// An entry's date and time as one number that grows with them.
std::uint32_t Stamp(const dos::FoundEntry& entry) {
  return static_cast<std::uint32_t>(entry.date) << 16 | entry.time;
}

}  // namespace

// ---------------------------------------------------------------- process

void PrepareProcess(int) {
  dos::FailCriticalErrors();
  dos::NoteBreaks();
}

int InterruptingSignal() { return dos::BreakSeen() ? kBreakSignal : 0; }

// DOS has no signals to end a program by.
void EndBySignal(int, int status) {
  dos::Exit(static_cast<std::uint8_t>(status));
}

void EndProcess(int status) { dos::Exit(static_cast<std::uint8_t>(status)); }

void WriteConsole(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto count = static_cast<std::uint16_t>(
        bytes.size() < 0x8000 ? bytes.size() : 0x8000);
    const std::optional<std::uint16_t> wrote =
        dos::Write(dos::kStandardOutput, bytes.data(), count);
    if (!wrote || *wrote == 0) return;  // a full disk under a redirection
    bytes.remove_prefix(*wrote);
  }
}

void WriteError(std::string_view bytes) {
  (void)dos::Write(dos::kStandardError, bytes.data(),
                   static_cast<std::uint16_t>(bytes.size()));
}

// A device that is the console's output, not a file or NUL.
bool ErrorIsTerminal() {
  constexpr std::uint16_t kConsoleOutput = 0x02;
  const std::optional<std::uint16_t> information =
      dos::DeviceInformation(dos::kStandardError);
  return information && (*information & dos::kIsDevice) != 0 &&
         (*information & kConsoleOutput) != 0;
}

// DOS's clock is the time of day; one that is earlier than the last reading
// has passed midnight.
std::int64_t MonotonicMilliseconds() {
  constexpr std::int64_t kDay = 24 * 60 * 60 * 1000;
  static std::int64_t days = 0;
  static std::int64_t last = 0;
  std::int64_t now =
      static_cast<std::int64_t>(dos::HundredthsSinceMidnight()) * 10 + days;
  if (now < last) {
    days += kDay;
    now += kDay;
  }
  last = now;
  return now;
}

void Pause(int milliseconds) {
  constexpr std::uint32_t kDay = 24u * 60 * 60 * 100;
  const std::uint32_t start = dos::HundredthsSinceMidnight();
  const auto wanted = static_cast<std::uint32_t>(milliseconds / 10);
  while (!dos::BreakSeen()) {
    const std::uint32_t now = dos::HundredthsSinceMidnight();
    if ((now + kDay - start) % kDay >= wanted) return;
  }
}

// Privileged, EffectiveUser, MaySetCapabilities and MayGiveGroup: no users
// (host_defaults/no_users.cc).

// ---------------------------------------------------------------- names

std::size_t FileNameStart(std::string_view path) {
  const std::size_t last = path.find_last_of("\\/:");
  return last == std::string_view::npos ? 0 : last + 1;
}

// The name part becomes the 8.3 name in capitals that DOS makes of it
// ("mylog.log" and "mylogfile.logs" reach MYLOG.LOG and MYLOGFIL.LOG), so
// that messages and the backup's name show the file DOS works on.
bool ReachPlace(const std::string& path, Place* place,
                std::vector<std::uint32_t>* owner_of_each_link,
                std::string* reason) {
  owner_of_each_link->clear();
  const std::size_t name_start = FileNameStart(path);
  place->typed_name = name_start == path.size() ? TypedName::kNoFileName
                      : HasWildcard(path)       ? TypedName::kWildcard
                                                : TypedName::kEntry;
  if (place->typed_name != TypedName::kEntry) return true;
  char full[128];
  if (!dos::FullPath(path.c_str(), full)) return ReportDosError(reason);
  const std::string_view full_view(full);
  const std::string name(full_view.substr(FileNameStart(full_view)));
  place->directory = kNoHandle;
  place->directory_path = path.substr(0, name_start);
  place->name = name;
  place->path = place->directory_path + name;
  return true;
}

NameState LookUp(const Place& place, const std::string& name, FileFacts* facts,
                 std::string* reason) {
  const std::string path = PathOf(place, name);
  if (HasWildcard(path)) {
    Report(reason, kWildcard);
    return NameState::kUnknown;
  }
  const std::optional<dos::FoundEntry> found = dos::FindFirst(path.c_str());
  if (!found) {
    const std::uint16_t error = dos::LastError();
    if (error == dos::kFileNotFound || error == dos::kNoMoreFiles) {
      return NameState::kFree;
    }
    ReportDosError(reason);
    return NameState::kUnknown;
  }
  *facts = FileFacts();
  // Some DOS versions find a device (CON, NUL...) in every directory.
  constexpr std::uint8_t kDevice = 0x40;
  facts->regular = (found->attributes &
                    (dos::kDirectory | dos::kVolumeLabel | kDevice)) == 0;
  facts->length = found->size;
  facts->allocated = facts->length;
  facts->permissions_or_attributes = found->attributes & kKeptAttributes;
  facts->written = Stamp(*found);
  if (!Identify(path, facts, reason)) return NameState::kUnknown;
  return NameState::kTaken;
}

Outcome LinkName(const Place&, const std::string&, const std::string&,
                 std::string*) {
  return Outcome::kUnsupported;
}

Outcome ExchangeNames(const Place&, const std::string&, const std::string&,
                      std::string*) {
  return Outcome::kUnsupported;
}

bool RenameReplacing(const Place& place, const std::string& from,
                     const std::string& to, std::string* reason) {
  if (dos::Rename(PathOf(place, from).c_str(), PathOf(place, to).c_str())) {
    return true;
  }
  return ReportDosError(reason);
}

// A read-only file can be renamed on DOS but not deleted, and the rewriter
// deletes the older backup it replaces.
bool MayReplace(const Place& place, const std::string& name,
                std::string* reason) {
  const std::optional<dos::FoundEntry> held = EntryOf(place, name);
  if (held && (held->attributes & dos::kReadOnly) != 0) {
    return Report(reason, kReadOnly);
  }
  return true;
}

bool DeleteName(const Place& place, const std::string& name,
                std::string* reason) {
  if (!dos::Delete(PathOf(place, name).c_str())) return ReportDosError(reason);
  return true;
}

// DOS writes a directory's sectors when it sees fit; this makes it write
// them all now.
bool SyncDirectory(const Place&, std::string*) {
  dos::FlushBuffers();
  return true;
}

// ---------------------------------------------------------------- locks

LockState TryLockDirectory(const Place&) { return LockState::kUnavailable; }

void UnlockDirectory(const Place&) {}

LockState TryLockFile(Handle) { return LockState::kUnavailable; }

// With no locks there is nothing to hold a file by, only to look at: the
// rewriter closes what it opened here before it renames (where SHARE is
// loaded, DOS renames or deletes no open file).
Handle OpenToLock(const Place& place, const std::string& name,
                  FileFacts* facts) {
  return OpenRegular(PathOf(place, name), facts, nullptr);
}

// ---------------------------------------------------------------- files

Handle OpenExisting(const Place& place, FileFacts* facts, std::string* reason) {
  return OpenRegular(PathOf(place, place.name), facts, reason);
}

// DOSBox opens a read-only file for writing all the same, so the attribute
// is looked at first; then an open for writing asks DOS itself (a network
// drive, SHARE).
bool MayWrite(const Place& place, std::string* reason) {
  const std::string path = PathOf(place, place.name);
  const std::optional<std::uint16_t> attributes = dos::Attributes(path.c_str());
  if (!attributes) return ReportDosError(reason);
  if ((*attributes & dos::kReadOnly) != 0) return Report(reason, kReadOnly);
  const std::optional<dos::Handle> opened =
      dos::Open(path.c_str(), dos::Access::kReadWrite);
  if (!opened) return ReportDosError(reason);
  (void)dos::Close(*opened);  // nothing was written through it
  return true;
}

// DOS keeps no rights on directories; a write-protected disk shows itself
// at the first file made there.
bool MayChangeNames(const Place&, std::string*) { return true; }

// One program at a time: no other can open the file while lenx runs.
Writers HoldOffWriters(Handle) { return Writers::kNone; }
bool WriterWaiting(Handle) { return false; }

bool Measure(Handle file, FileFacts* facts, std::string* reason) {
  const std::optional<std::uint16_t> information =
      dos::DeviceInformation(DosHandle(file));
  if (!information) return ReportDosError(reason);
  *facts = FileFacts();
  facts->regular = (*information & dos::kIsDevice) == 0;
  if (!facts->regular) return true;
  const std::optional<std::uint32_t> length = dos::Length(DosHandle(file));
  if (!length) return ReportDosError(reason);
  facts->length = *length;
  facts->allocated = facts->length;  // FAT has no holes to look for
  const std::string* path = OpenPath(file);
  if (path == nullptr || path->empty()) return true;
  const std::optional<std::uint16_t> attributes =
      dos::Attributes(path->c_str());
  if (!attributes) return ReportDosError(reason);
  facts->permissions_or_attributes = *attributes & kKeptAttributes;
  return Identify(*path, facts, reason);
}

Outcome CreateUnnamed(const Place&, Handle*, std::string*) {
  return Outcome::kUnsupported;
}

Handle CreateNamed(const Place& place, const std::string& name,
                   std::string* reason) {
  const std::string path = PathOf(place, name);
  // Made with the file's hidden and system attributes, where DOSBox also
  // keeps them and the core knows a stopped run's new contents by them.
  std::uint16_t attributes = 0;
  const std::optional<dos::FoundEntry> file = EntryOf(place, place.name);
  if (file) attributes = file->attributes & kGivenAttributes;
  const std::optional<dos::Handle> made =
      dos::CreateNew(path.c_str(), attributes);
  if (!made) {
    ReportDosError(reason);
    return kNoHandle;
  }
  Remember(*made, path);
  made_with[*made] = attributes;
  given_attributes[*made] = attributes;
  return *made;
}

bool GiveName(const Place&, Handle, const std::string&, std::string* reason) {
  return Report(reason, "DOS makes no file without a name");
}

// Files on DOS have no owners; lenx never finds one to give.
bool SetOwner(Handle, std::uint32_t, std::uint32_t, std::string*) {
  return true;
}

// Hidden and system go to the new file by name once it is closed: DOS sets
// attributes only by name, and its close of a file written through a
// handle writes back the directory entry the handle was opened with. A
// read-only file is never rewritten, and DOS sets the archive bit of every
// file it writes.
bool SetPermissions(Handle file, std::uint32_t permissions,
                    std::string* reason) {
  if (file < 0 || static_cast<std::size_t>(file) >= kHandles) {
    return Report(reason, "the file's name is not known");
  }
  given_attributes[file] =
      static_cast<std::uint16_t>(permissions & kGivenAttributes);
  return true;
}

// No attributes beyond those SetPermissions gives; CopyCapabilities: no users
// (host_defaults/no_users.cc).
bool CopyAttributes(Handle, Handle, std::string*) { return true; }

// AH=68h came with DOS 3.3; before it, closing a second handle of the file
// writes out its data and directory entry just the same.
bool Sync(Handle file, std::string* reason) {
  if (dos::Commit(DosHandle(file))) return true;
  if (dos::LastError() == 1) {
    const std::optional<dos::Handle> second = dos::Duplicate(DosHandle(file));
    if (second && dos::Close(*second)) return true;
  }
  return ReportDosError(reason);
}

bool Close(Handle file, std::string* reason) {
  std::string* path = OpenPath(file);
  bool changed = false;
  std::uint16_t attributes = 0;
  std::string named;
  if (path != nullptr) {
    named.swap(*path);
    attributes = given_attributes[file];
    changed = attributes != made_with[file];
    made_with[file] = given_attributes[file] = 0;
  }
  if (!dos::Close(DosHandle(file))) return ReportDosError(reason);
  if (changed &&
      !dos::SetAttributes(named.c_str(), attributes | dos::kArchive)) {
    return ReportDosError(reason);
  }
  return true;
}

// ---------------------------------------------------------------- data

namespace {

// Moves the file's position to offset and returns where DOS put it. DOS
// itself goes past the end when asked; DOSBox's FAT disks stop at the end.
// Past 2 GiB-1 the seek goes there first and the rest of the way from
// there, as a signed distance: DOSBox, and DOS versions without FAT32, read
// a distance from the start as signed too.
std::optional<std::uint32_t> SeekTo(Handle file, std::int64_t offset,
                                    std::string* reason) {
  if (offset < 0 || offset > kLargestFile) {
    Report(reason, "an offset past DOS's 32-bit lengths");
    return std::nullopt;
  }
  constexpr std::int64_t kLargestSigned = 0x7FFFFFFF;
  const std::int64_t first = offset < kLargestSigned ? offset : kLargestSigned;
  std::optional<std::uint32_t> position =
      dos::Seek(DosHandle(file), static_cast<std::uint32_t>(first),
                dos::Origin::kStart);
  if (position && offset > first && *position == first) {
    position = dos::Seek(DosHandle(file),
                         static_cast<std::uint32_t>(offset - first),
                         dos::Origin::kCurrent);
  }
  if (!position) ReportDosError(reason);
  return position;
}

// DOS writes what fits on a full disk and says how much, with no error.
constexpr const char* kDiskFull = "disk full";

bool WriteHere(Handle file, const char* bytes, std::size_t size,
               std::string* reason) {
  while (size > 0) {
    const auto count =
        static_cast<std::uint16_t>(size < 0x8000 ? size : 0x8000);
    const std::optional<std::uint16_t> wrote =
        dos::Write(DosHandle(file), bytes, count);
    if (!wrote) return ReportDosError(reason);
    if (*wrote < count) return Report(reason, kDiskFull);
    bytes += count;
    size -= count;
  }
  return true;
}

// Writes zeros from end, the file's end and its position, up to offset.
// FAT has no holes, and a file that DOS extends shows whatever its new
// clusters held.
bool ZerosUpTo(Handle file, std::uint32_t end, std::int64_t offset,
               std::string* reason) {
  static const char zeros[512] = {};
  for (std::int64_t at = end; at < offset;) {
    if (dos::BreakSeen()) return Report(reason, kInterrupted);
    const std::int64_t left = offset - at;
    const auto count = static_cast<std::size_t>(
        left < static_cast<std::int64_t>(sizeof zeros) ? left : sizeof zeros);
    if (!WriteHere(file, zeros, count, reason)) return false;
    at += static_cast<std::int64_t>(count);
  }
  return true;
}

// The file's end, where the position is left.
std::optional<std::uint32_t> SeekToEnd(Handle file, std::string* reason) {
  const std::optional<std::uint32_t> end =
      dos::Seek(DosHandle(file), 0, dos::Origin::kEnd);
  if (!end) ReportDosError(reason);
  return end;
}

// Moves the position to offset for a write. Past the end, the file is made
// to reach offset first, so that the bytes land where they belong wherever
// the seek stopped.
bool PlaceForWrite(Handle file, std::int64_t offset, std::string* reason) {
  const std::optional<std::uint32_t> position = SeekTo(file, offset, reason);
  if (!position) return false;
  if (*position < offset) {
    const std::optional<std::uint32_t> end = SeekToEnd(file, reason);
    if (!end || !ZerosUpTo(file, *end, offset, reason)) return false;
  }
  return true;
}

}  // namespace

bool ReadAt(Handle file, std::int64_t offset, char* buffer, std::size_t size,
            std::size_t* delivered, std::string* reason) {
  *delivered = 0;
  const std::optional<std::uint32_t> position = SeekTo(file, offset, reason);
  if (!position) return false;
  if (*position < offset) return true;  // past the end
  const auto count = static_cast<std::uint16_t>(size < 0x8000 ? size : 0x8000);
  const std::optional<std::uint16_t> read =
      dos::Read(DosHandle(file), buffer, count);
  if (!read) return ReportDosError(reason);
  *delivered = *read;
  return true;
}

// A full disk is not told apart from other failures here yet.
Written WriteAt(Handle file, std::int64_t offset, const char* bytes,
                std::size_t size, std::string* reason) {
  return PlaceForWrite(file, offset, reason) &&
                 WriteHere(file, bytes, size, reason)
             ? Written::kDone
             : Written::kFailed;
}

// Longer: zeros written up to the length. Shorter: a write of no bytes at
// the length makes it the file's end.
Written SetLength(Handle file, std::int64_t length, std::string* reason) {
  const std::optional<std::uint32_t> end = SeekToEnd(file, reason);
  if (!end) return Written::kFailed;
  if (length >= *end) {
    return ZerosUpTo(file, *end, length, reason) ? Written::kDone
                                                 : Written::kFailed;
  }
  if (!SeekTo(file, length, reason)) return Written::kFailed;
  dos::Registers registers;
  registers.ax = 0x4000;
  registers.bx = DosHandle(file);
  if (!dos::Call(registers)) {
    (void)ReportDosError(reason);
    return Written::kFailed;
  }
  return Written::kDone;
}

// Not asked of DOS yet, so an older backup never gives way for room here.
bool FreeSpace(const Place&, std::int64_t*, std::string* reason) {
  Report(reason, "DOS is not asked for its free space");
  return false;
}

// FindData and FindHole: FAT files have no holes (host_defaults/no_holes.cc).

// The copy goes through a block of DOS memory outside the segment, which
// holds only a small transfer block of its own. The rewriter makes the
// working names in 8.3 forms itself on DOS, so no limit of the directory's
// applies to them.
bool StorageOf(Handle, StorageFacts* facts, std::string*) {
  *facts = StorageFacts();
  facts->kind = Storage::kHostCopies;
  return true;
}

namespace {

constexpr std::uint16_t kCopyBlockBytes = 0x8000;

// The copy's block, taken from DOS the first time; 0 when DOS had none to
// give, and the copy goes through the transfer block instead.
std::uint16_t CopyBlock() {
  static bool asked = false;
  static std::uint16_t segment = 0;
  if (!asked) {
    asked = true;
    segment = dos::AllocateMemory(kCopyBlockBytes / 16).value_or(0);
  }
  return segment;
}

}  // namespace

// One block's worth a call: a read into the block and a write from it.
KernelCopy CopyInKernel(Handle source, std::int64_t source_offset,
                        Handle destination, std::int64_t destination_offset,
                        std::int64_t count, std::int64_t* copied,
                        std::string* reason) {
  *copied = 0;
  const std::uint16_t block = CopyBlock();
  if (block == 0) {
    Report(reason, "DOS has no memory for the copy's block");
    return KernelCopy::kRefused;
  }
  const std::optional<std::uint32_t> position =
      SeekTo(source, source_offset, reason);
  if (!position) return KernelCopy::kFailed;
  if (*position < source_offset) return KernelCopy::kEnded;
  const auto asked = static_cast<std::uint16_t>(
      count < kCopyBlockBytes ? count : kCopyBlockBytes);
  const std::optional<std::uint16_t> read =
      dos::ReadFar(DosHandle(source), block, asked);
  if (!read) {
    ReportDosError(reason);
    return KernelCopy::kFailed;
  }
  if (*read == 0) return KernelCopy::kEnded;
  if (!PlaceForWrite(destination, destination_offset, reason)) {
    return KernelCopy::kFailed;
  }
  const std::optional<std::uint16_t> wrote =
      dos::WriteFar(DosHandle(destination), block, *read);
  if (!wrote) {
    ReportDosError(reason);
    return KernelCopy::kFailed;
  }
  if (*wrote < *read) {
    Report(reason, kDiskFull);
    return KernelCopy::kFailed;
  }
  *copied = *read;
  return KernelCopy::kCopied;
}

// CloneRange: FAT shares no blocks (host_defaults/no_shared_blocks.cc).

}  // namespace lenx
