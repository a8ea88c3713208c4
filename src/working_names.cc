#include "working_names.h"

#include <cstdint>

#include "host.h"

namespace lenx {
namespace {

// A name no user's file ends in; a file that does is refused, so that a
// later run can tell lenx's own leftovers by their names.
constexpr std::string_view kNewContentsSuffix = ".lenx-new";
constexpr std::string_view kOldContentsSuffix = ".lenx-old";
constexpr std::string_view kIncomingSuffix = ".lenx-in";
// Where names are 8.3: extensions that no DOS program uses (not the common
// .$$$ of temporary files), in capitals as DOS shows every name.
constexpr std::string_view kNewContentsExtension = ".LXN";
constexpr std::string_view kOldContentsExtension = ".LXO";
constexpr std::string_view kIncomingExtension = ".LXI";
constexpr std::string_view kParkedBackupExtension = ".LXB";

std::string WorkingName(std::string_view name, std::string_view suffix,
                        std::string_view extension) {
  if (!kWorkingNamesAreExtensions) {
    return std::string(name) + std::string(suffix);
  }
  const std::size_t dot = name.rfind('.');
  return std::string(name.substr(0, dot)) + std::string(extension);
}

bool EndsWith(std::string_view name, std::string_view end) {
  return name.size() >= end.size() &&
         name.substr(name.size() - end.size()) == end;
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

namespace {

// How long name is as the host's limit counts it: in bytes, or in UTF-16
// units, of which a character beyond U+FFFF takes two.
std::size_t NameLength(std::string_view name) {
  if (!kNamesCountUtf16Units) return name.size();
  std::size_t units = 0;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

// The longest start of name that is at most units long, cut only where a
// character begins, so that a UTF-8 name stays UTF-8.
std::string_view StartOf(std::string_view name, std::size_t units) {
  std::size_t end = 0;
  while (end < name.size()) {
    std::size_t next = end + 1;
    while (next < name.size() &&
           (static_cast<unsigned char>(name[next]) & 0xC0) == 0x80) {
      ++next;
    }
    const std::size_t length = NameLength(name.substr(end, next - end));
    if (length > units) break;
    units -= length;
    end = next;
  }
  return name.substr(0, end);
}

// The same eight hexadecimal digits for the same name in every run.
std::string HashOf(std::string_view name) {
  std::uint32_t hash = 2166136261u;  // 32-bit FNV-1a
  for (const char c : name) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  }
  std::string digits(8, '0');
  for (int i = 7; i >= 0; --i, hash >>= 4) {
    digits[static_cast<std::size_t>(i)] = "0123456789abcdef"[hash & 0xF];
  }
  return digits;
}

// name and suffix, or, where the directory would not take that, as much of
// name as leaves room, a hash of the whole of it and the suffix twice. The
// short form ends in a working name itself, which no user's file has, so it
// can never be the plain working name of another file in the directory.
// One copy for every suffix, which the 64 KiB of LENX.COM feel.
[[gnu::noinline]] std::string WorkingNameFor(std::string_view name,
                                             std::string_view suffix,
                                             std::string_view extension,
                                             std::size_t longest_name) {
  if (kWorkingNamesAreExtensions) return WorkingName(name, suffix, extension);
  if (!kWorkingNamesGoToDiskAsTheyAre || longest_name == 0 ||
      NameLength(name) + NameLength(suffix) <= longest_name) {
    return std::string(name) + std::string(suffix);
  }
  const std::size_t marks = 1 + 8 + 2 * NameLength(suffix);
  const std::size_t room = longest_name > marks ? longest_name - marks : 0;
  return std::string(StartOf(name, room)) + "~" + HashOf(name) +
         std::string(suffix) + std::string(suffix);
}

}  // namespace

std::string NewContentsNameFor(std::string_view name,
                               std::size_t longest_name) {
  return WorkingNameFor(name, kNewContentsSuffix, kNewContentsExtension,
                        longest_name);
}

std::string OldContentsNameFor(std::string_view name,
                               std::size_t longest_name) {
  return WorkingNameFor(name, kOldContentsSuffix, kOldContentsExtension,
                        longest_name);
}

std::string NewContentsNameFor(const Place& place) {
  return NewContentsNameFor(place.name, place.storage.longest_name);
}

std::string OldContentsNameFor(const Place& place) {
  return OldContentsNameFor(place.name, place.storage.longest_name);
}

std::string IncomingNameFor(std::string_view name, std::size_t longest_name) {
  return WorkingNameFor(name, kIncomingSuffix, kIncomingExtension,
                        longest_name);
}

std::string IncomingNameFor(const Place& place) {
  return IncomingNameFor(place.name, place.storage.longest_name);
}

std::string ParkedBackupNameFor(std::string_view backup) {
  return std::string(backup.substr(0, backup.rfind('.'))) +
         std::string(kParkedBackupExtension);
}

bool IsWorkingName(std::string_view name) {
  if (kWorkingNamesAreExtensions) {
    return EndsWith(name, kNewContentsExtension) ||
           EndsWith(name, kOldContentsExtension) ||
           EndsWith(name, kIncomingExtension) ||
           (!kRenamesReplace && EndsWith(name, kParkedBackupExtension));
  }
  return EndsWith(name, kNewContentsSuffix) ||
         EndsWith(name, kOldContentsSuffix) || EndsWith(name, kIncomingSuffix);
}

}  // namespace lenx
