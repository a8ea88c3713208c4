#include "progress.h"

#include <cstdint>

#include "host.h"

namespace lenx {
namespace {

// A run that ends within this long is over before anyone could read a line.
constexpr std::int64_t kQuietMilliseconds = 1000;
// Often enough to look alive, seldom enough to cost nothing and not flicker.
constexpr std::int64_t kRedrawMilliseconds = 250;

// A byte count in the binary unit that gives it one to four digits before
// the point, with one after it for every unit but bytes. Integers only, so
// that the smallest hosts need no floating point to print it.
std::string Size(std::uint64_t bytes) {
  static const char* const kUnits[] = {"B",   "KiB", "MiB", "GiB",
                                       "TiB", "PiB", "EiB"};
  unsigned unit = 0;
  while (unit + 1 < sizeof kUnits / sizeof kUnits[0] &&
         (bytes >> (10 * (unit + 1))) != 0) {
    ++unit;
  }
  if (unit == 0) return std::to_string(bytes) + " B";
  const std::uint64_t one = std::uint64_t{1} << (10 * unit);
  std::uint64_t whole = bytes >> (10 * unit);
  // Rounded to the nearest tenth; one is at most 2^60, so this fits.
  std::uint64_t tenths = ((bytes & (one - 1)) * 10 + one / 2) / one;
  if (tenths == 10) {
    ++whole;
    tenths = 0;
  }
  return std::to_string(whole) + "." + std::to_string(tenths) + " " +
         kUnits[unit];
}

// a * b / c, rounded to the nearest, for counts that a product could take
// past 64 bits: both a and c lose their low bits first when it would.
std::uint64_t Scaled(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  while (a > UINT64_MAX / b / 2 && c > 1) {
    a >>= 1;
    c >>= 1;
  }
  return (a * b + c / 2) / c;
}

}  // namespace

std::string ProgressText(std::int64_t done, std::int64_t total,
                         std::int64_t elapsed) {
  const auto moved = static_cast<std::uint64_t>(done < 0 ? 0 : done);
  const auto whole = static_cast<std::uint64_t>(total < 0 ? 0 : total);
  const std::uint64_t percent = whole > 0 ? Scaled(moved, 100, whole) : 100;
  const std::uint64_t rate =
      elapsed > 0 ? Scaled(moved, 1000, static_cast<std::uint64_t>(elapsed))
                  : 0;
  return "lenx: " + Size(moved) + " of " + Size(whole) + " (" +
         std::to_string(percent) + "%), " + Size(rate) + "/s";
}

Progress::Progress(std::int64_t total)
    : total_(total), watched_(ErrorIsTerminal()) {
  if (watched_) started_ = MonotonicMilliseconds();
}

void Progress::Advance(std::int64_t done) {
  if (!watched_) return;
  const std::int64_t now = MonotonicMilliseconds();
  if (now - started_ < kQuietMilliseconds) return;
  if (drawn_width_ > 0 && now - drawn_ < kRedrawMilliseconds) return;
  const std::string text = ProgressText(done, total_, now - started_);
  std::string line = "\r" + text;
  // A shorter line must not leave the end of the longer one behind it.
  if (text.size() < drawn_width_) line.append(drawn_width_ - text.size(), ' ');
  WriteError(line);
  drawn_ = now;
  if (text.size() > drawn_width_) drawn_width_ = text.size();
}

void Progress::Finish() {
  if (watched_ && drawn_width_ > 0) {
    WriteError("\r" + std::string(drawn_width_, ' ') + "\r");
  }
  watched_ = false;
  drawn_width_ = 0;
}

}  // namespace lenx
