// The exit statuses lenx ends with, named once.
#ifndef LENX_EXIT_STATUS_H_
#define LENX_EXIT_STATUS_H_

namespace lenx {

// Scripts test these, so their values never change.
enum ExitStatus : int {
  kExitSuccess = 0,
  kExitFileFailure = 1,     // cannot open, back up, switch or make the new file
  kExitRefused = 2,         // the length would not change, or a bad switch
  kExitUsage = 3,           // too few operands, or a number that is none
  kExitWriteFailure = 255,  // the new contents could not be written out
};

// What a run that a signal stopped ends with where the signal itself cannot
// end it: 128 and the signal's number, as a POSIX shell reports it, above
// every status of lenx's own but 255. Windows' own code for an interrupted
// program, STATUS_CONTROL_C_EXIT, is negative as an errorlevel, so that "if
// errorlevel 1" would take it for success, and wine keeps only statuses of
// 0 to 255 intact.
constexpr int InterruptedStatus(int signal_number) {
  return 128 + signal_number;
}

// Ends the process as signal_number would have ended it, or with its
// InterruptedStatus.
[[noreturn]] void EndAsInterrupted(int signal_number);

}  // namespace lenx

#endif  // LENX_EXIT_STATUS_H_
