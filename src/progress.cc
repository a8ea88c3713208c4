#include "progress.h"

#include <cstdio>

#include "host.h"

namespace lenx {
namespace {

// A run that ends within this long is over before anyone could read a line.
constexpr std::int64_t kQuietMilliseconds = 1000;
// Often enough to look alive, seldom enough to cost nothing and not flicker.
constexpr std::int64_t kRedrawMilliseconds = 250;

// A byte count in the binary unit that gives it one to four digits before
// the point.
std::string Size(double bytes) {
  static const char* const kUnits[] = {"B",   "KiB", "MiB", "GiB",
                                       "TiB", "PiB", "EiB"};
  std::size_t unit = 0;
  while (bytes >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    (void)std::snprintf(text, sizeof text, "%.0f B", bytes);  // always fits
  } else {
    (void)std::snprintf(text, sizeof text, "%.1f %s", bytes, kUnits[unit]);
  }
  return text;
}

}  // namespace

std::string ProgressText(std::int64_t done, std::int64_t total,
                         std::int64_t elapsed) {
  const double percent =
      total > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(total)
                : 100.0;
  const double rate = elapsed > 0 ? static_cast<double>(done) * 1000.0 /
                                        static_cast<double>(elapsed)
                                  : 0.0;
  char share[16];
  (void)std::snprintf(share, sizeof share, " (%.0f%%), ", percent);
  return "lenx: " + Size(static_cast<double>(done)) + " of " +
         Size(static_cast<double>(total)) + share + Size(rate) + "/s";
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
