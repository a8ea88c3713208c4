// The progress line: how far a long rewrite has come, for a person watching
// a terminal.
#ifndef LENX_PROGRESS_H_
#define LENX_PROGRESS_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace lenx {

// One self-updating line on standard error, shown only when standard error
// is a terminal and the rewrite is still running a second after it began,
// redrawn at most four times a second, and cleared by Finish. Scripts and
// logs, whose standard error is a file or a pipe, never see it, and
// standard output, the texts that scripts compare, is never touched.
class Progress {
 public:
  // total: the bytes that the whole rewrite moves.
  explicit Progress(std::int64_t total);

  // done: the bytes moved so far, of total. Cheap enough for every block:
  // it reads the clock, asks once (after the first second) whether standard
  // error is a terminal, and draws only on one.
  void Advance(std::int64_t done);

  // Clears the line, if one was drawn, so that the terminal is left as it
  // was; nothing is drawn after it. Any later call does nothing.
  void Finish();

 private:
  std::int64_t total_;
  std::int64_t started_;  // milliseconds
  bool asked_ = false;    // whether standard error is a terminal
  bool watched_ = false;  // it is, and Finish not called yet
  bool finished_ = false;
  std::int64_t drawn_ = 0;       // milliseconds, the last drawing
  std::size_t drawn_width_ = 0;  // 0 while nothing is on the line
};

// The line's text for done bytes of total after elapsed milliseconds, such
// as "lenx: 1.5 GiB of 4.0 GiB (37%), 512.0 MiB/s".
std::string ProgressText(std::int64_t done, std::int64_t total,
                         std::int64_t elapsed);

}  // namespace lenx

#endif  // LENX_PROGRESS_H_
