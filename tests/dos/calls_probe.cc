// CALLS.COM: tries each DOS call of the runtime on real files and says what
// happened, one line per step, for a batch file to compare. The errorlevel
// is the number of steps that did not go as expected, so the lines say what
// and the errorlevel says whether.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos.h"
#include "runtime.h"

namespace dos = lenx::dos;

namespace {

int surprises = 0;

void Say(const std::string& line) {
  const std::string with_end = line + "\r\n";
  dos::Write(dos::kStandardOutput, with_end.data(),
             static_cast<std::uint16_t>(with_end.size()));
}

// "what: ok", or "what: " and DOS's reason; a step that was meant to fail
// says why it did, and one that did otherwise than meant counts.
void Check(const char* what, bool succeeded, bool meant_to) {
  std::string line = what;
  line += ": ";
  line += succeeded ? "ok" : dos::ErrorText(dos::LastError());
  if (succeeded != meant_to) {
    line += " (unexpected)";
    ++surprises;
  }
  Say(line);
}

void CheckFact(const char* what, bool holds) {
  std::string line = what;
  line += holds ? ": yes" : ": no (unexpected)";
  if (!holds) ++surprises;
  Say(line);
}

void CheckNumber(const char* what, std::int64_t got, std::int64_t expected) {
  std::string line = std::string(what) + ": " + std::to_string(got);
  if (got != expected) {
    line += " (expected " + std::to_string(expected) + ")";
    ++surprises;
  }
  Say(line);
}

std::int64_t Or(std::optional<std::uint32_t> value, std::int64_t otherwise) {
  return value ? static_cast<std::int64_t>(*value) : otherwise;
}
std::int64_t Or(std::optional<std::uint16_t> value, std::int64_t otherwise) {
  return value ? static_cast<std::int64_t>(*value) : otherwise;
}

unsigned char PatternByte(std::uint32_t offset) {
  return static_cast<unsigned char>((offset * 7u + 3u) % 251u);
}

constexpr std::uint16_t kBlock = 10240;
unsigned char block[kBlock];

void FillBlock(std::uint32_t from) {
  for (std::uint16_t i = 0; i < kBlock; ++i) block[i] = PatternByte(from + i);
}

// 64-bit division is libgcc's in any other build; here it is the runtime's.
void Divisions() {
  struct Case {
    std::int64_t dividend, divisor, quotient, remainder;
  };
  static const Case kCases[] = {
      {1000000000000LL, 10240, 97656250, 0},
      {-7, 2, -3, -1},
      {7, -2, -3, 1},
      {-9223372036854775807LL - 1, 3, -3074457345618258602LL, -2},
      {0x123456789ABCDEFLL, 0x100000001LL, 0x1234567, 0x88888888LL},
      {5, 0x7FFFFFFFFFFFLL, 0, 5},
  };
  int wrong = 0;
  for (const Case& c : kCases) {
    volatile std::int64_t dividend = c.dividend, divisor = c.divisor;
    if (dividend / divisor != c.quotient || dividend % divisor != c.remainder) {
      ++wrong;
    }
  }
  volatile std::uint64_t big = 0xFFFFFFFFFFFFFFFFULL, small = 0x100000000ULL;
  if (big / small != 0xFFFFFFFFULL || big % small != 0xFFFFFFFFULL) ++wrong;
  CheckNumber("64-bit divisions wrong", wrong, 0);
}

void Files(const std::string& other_drive) {
  (void)dos::Delete("TEST.DAT");
  (void)dos::Delete("NEW.DAT");
  (void)dos::Delete("OTHER.DAT");

  std::optional<dos::Handle> file = dos::CreateNew("TEST.DAT");
  Check("create new TEST.DAT", file.has_value(), true);
  Check("create new TEST.DAT again", dos::CreateNew("TEST.DAT").has_value(),
        false);
  if (!file) return;
  std::uint32_t written = 0;
  for (std::uint32_t left = 25000; left != 0;) {
    const auto count =
        static_cast<std::uint16_t>(left < kBlock ? left : kBlock);
    FillBlock(written);
    const std::int64_t wrote = Or(dos::Write(*file, block, count), -1);
    CheckNumber("write", wrote, count);
    if (wrote != count) return;
    written += count;
    left -= count;
  }
  CheckNumber("write of nothing", Or(dos::Write(*file, block, 0), -1), 0);
  Check("commit", dos::Commit(*file), true);
  CheckNumber("length", Or(dos::Length(*file), -1), 25000);
  CheckNumber("position after length",
              Or(dos::Seek(*file, 0, dos::Origin::kCurrent), -1), 25000);

  CheckNumber("seek to 10235",
              Or(dos::Seek(*file, 10235, dos::Origin::kStart), -1), 10235);
  CheckNumber("length from there", Or(dos::Length(*file), -1), 25000);
  unsigned char back[16];
  CheckNumber("read across the block", Or(dos::Read(*file, back, 10), -1), 10);
  bool same = true;
  for (std::uint32_t i = 0; i < 10; ++i)
    same &= back[i] == PatternByte(10235 + i);
  CheckFact("bytes read back alike", same);
  CheckNumber("seek 5 before the end",
              Or(dos::Seek(*file, static_cast<std::uint32_t>(-5), dos::Origin::kEnd), -1), 24995);
  CheckNumber("read past the end", Or(dos::Read(*file, back, 10), -1), 5);
  CheckNumber("read at the end", Or(dos::Read(*file, back, 10), -1), 0);
  Check("close", dos::Close(*file), true);
  Check("close again", dos::Close(*file), false);

  Check("rename TEST.DAT to NEW.DAT", dos::Rename("TEST.DAT", "NEW.DAT"), true);
  Check("open TEST.DAT", dos::Open("TEST.DAT", dos::Access::kRead).has_value(),
        false);
  std::optional<dos::Handle> other = dos::CreateOrTruncate("OTHER.DAT");
  Check("create OTHER.DAT", other.has_value(), true);
  if (other) {
    CheckNumber("write to OTHER.DAT", Or(dos::Write(*other, "x", 1), -1), 1);
    (void)dos::Close(*other);
  }
  Check("rename NEW.DAT over OTHER.DAT", dos::Rename("NEW.DAT", "OTHER.DAT"),
        false);
  const std::string elsewhere = other_drive + "NEW.DAT";
  Check("rename NEW.DAT to another drive",
        dos::Rename("NEW.DAT", elsewhere.c_str()), false);
  std::optional<dos::Handle> reopened =
      dos::Open("NEW.DAT", dos::Access::kRead);
  Check("open NEW.DAT to read", reopened.has_value(), true);
  if (reopened) {
    CheckNumber("length of NEW.DAT", Or(dos::Length(*reopened), -1), 25000);
    (void)dos::Close(*reopened);
  }
  const std::optional<dos::FoundEntry> found = dos::FindFirst("new.dat");
  Check("find NEW.DAT", found.has_value(), true);
  if (found) {
    Say(std::string("found ") + found->name + ", " +
        std::to_string(found->size) + " bytes, attributes " +
        std::to_string(found->attributes & ~dos::kArchive));
  }
  Check("find MISSING.DAT", dos::FindFirst("MISSING.DAT").has_value(), false);
  char full[128];
  if (dos::FullPath("new.dat", full)) {
    Say(std::string("full path of new.dat: ") + full);
  } else {
    Check("full path of new.dat", false, true);
  }
  if (dos::FullPath("longname.text", full)) {
    Say(std::string("full path of longname.text: ") + full);
  } else {
    Check("full path of longname.text", false, true);
  }
  Check("full path on a missing drive", dos::FullPath("Q:X.DAT", full), false);
  reopened = dos::Open("NEW.DAT", dos::Access::kRead);
  if (reopened) {
    const std::optional<dos::Handle> second = dos::Duplicate(*reopened);
    Check("duplicate a handle", second.has_value(), true);
    if (second) {
      CheckNumber("length through the duplicate", Or(dos::Length(*second), -1),
                  25000);
      Check("close the duplicate", dos::Close(*second), true);
    }
    CheckFact(
        "a file is no device",
        (Or(dos::DeviceInformation(*reopened), -1) & dos::kIsDevice) == 0);
    (void)dos::Close(*reopened);
  }
  const std::optional<dos::Handle> device =
      dos::Open("NUL", dos::Access::kRead);
  Check("open NUL", device.has_value(), true);
  if (device) {
    CheckFact("NUL is a device",
              (Or(dos::DeviceInformation(*device), 0) & dos::kIsDevice) != 0);
    (void)dos::Close(*device);
  }
  std::optional<dos::Handle> emptied = dos::CreateOrTruncate("OTHER.DAT");
  Check("empty OTHER.DAT", emptied.has_value(), true);
  if (emptied) {
    CheckNumber("length of OTHER.DAT", Or(dos::Length(*emptied), -1), 0);
    (void)dos::Close(*emptied);
  }

  Check("delete NEW.DAT", dos::Delete("NEW.DAT"), true);
  Check("delete NEW.DAT again", dos::Delete("NEW.DAT"), false);
  Check("delete OTHER.DAT", dos::Delete("OTHER.DAT"), true);
  Check("open in a missing directory",
        dos::Open("NOWHERE\\X.DAT", dos::Access::kRead).has_value(), false);
}

// On a FAT disk, where the read-only attribute is kept: LOCKED.DAT comes
// read-only, made so from outside. DOSBox 0.74 reads the attribute but does
// not act on it (it opens such a file for writing and deletes it, where DOS
// answers "access denied"), nor does it change it (AX=4301h succeeds and
// leaves it as it was). So a host must look at the attribute itself, and
// what is tried here is only that it reads as DOS keeps it.
void ReadOnly() {
  CheckNumber("attributes of LOCKED.DAT", Or(dos::Attributes("LOCKED.DAT"), -1),
              dos::kReadOnly | dos::kArchive);
  std::optional<dos::Handle> file = dos::Open("LOCKED.DAT", dos::Access::kRead);
  Check("open LOCKED.DAT to read", file.has_value(), true);
  if (file) {
    CheckNumber("length of LOCKED.DAT", Or(dos::Length(*file), -1), 11);
    (void)dos::Close(*file);
  }
  Check("attributes of a missing file",
        dos::Attributes("MISSING.DAT").has_value(), false);
}

void Breaks() {
  dos::NoteBreaks();
  CheckFact("no break noted before one", !dos::BreakSeen());
  asm volatile("int $0x23");
  CheckFact("break noted", dos::BreakSeen());
}

// A disk runs full in the middle of a write: DOS writes what fits and says
// how much, with no error.
void FullDisk() {
  (void)dos::Delete("FILL.DAT");
  const std::optional<std::uint32_t> free_before = dos::FreeSpace(0);
  Check("free space", free_before.has_value(), true);
  std::optional<dos::Handle> file = dos::CreateNew("FILL.DAT");
  Check("create FILL.DAT", file.has_value(), true);
  if (!free_before || !file) return;
  std::uint32_t written = 0;
  std::int64_t wrote;
  FillBlock(0);
  do {
    wrote = Or(dos::Write(*file, block, kBlock), -1);
  } while (wrote == kBlock && (written += kBlock) < 2000000);
  CheckFact("a write ended short", wrote >= 0 && wrote < kBlock);
  if (wrote > 0) written += static_cast<std::uint32_t>(wrote);
  CheckNumber("bytes written less free space",
              static_cast<std::int64_t>(written) - *free_before, 0);
  CheckNumber("length less bytes written", Or(dos::Length(*file), -1) - written,
              0);
  // DOSBox 0.74 counts this byte in the file's length all the same, so
  // nothing is asserted of the length after it.
  CheckNumber("write on a full disk", Or(dos::Write(*file, block, 1), -1), 0);
  Check("commit on a full disk", dos::Commit(*file), true);
  Check("close", dos::Close(*file), true);
  CheckNumber("free space when full", Or(dos::FreeSpace(0), -1), 0);
  Check("delete FILL.DAT", dos::Delete("FILL.DAT"), true);
  CheckNumber("free space back less before",
              Or(dos::FreeSpace(0), -1) - *free_before, 0);
}

// Blocks freed in any order join up again, or a long run would break the
// heap into pieces too small for the next string.
void Heap() {
  const std::size_t largest = dos::LargestFreeBlock();
  {
    std::vector<std::string> strings;
    for (int i = 0; i < 24; ++i) strings.emplace_back(40u + 37u * i, 'x');
    for (std::size_t i = 0; i < strings.size(); i += 2) strings[i].clear();
    for (std::size_t i = 0; i < strings.size(); i += 2) {
      strings[i].shrink_to_fit();
    }
    strings.emplace_back(5000, 'y');
  }
  CheckNumber("heap lost after freeing",
              static_cast<std::int64_t>(largest) -
                  static_cast<std::int64_t>(dos::LargestFreeBlock()),
              0);
}

}  // namespace

// CALLS FILES D: tries the calls in the current directory, D: being
// another drive; CALLS READ-ONLY the read-only LOCKED.DAT there; CALLS FULL
// fills the current drive.
int main(int argc, char** argv) {
  dos::FailCriticalErrors();
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "FILES" && argc > 2) {
    Divisions();
    Files(argv[2]);
    Breaks();
    Heap();
  } else if (mode == "READ-ONLY") {
    ReadOnly();
  } else if (mode == "FULL") {
    FullDisk();
  } else {
    Say("usage: CALLS FILES D: | READ-ONLY | FULL");
    return 255;
  }
  return surprises;
}
