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

}  // namespace lenx

#endif  // LENX_EXIT_STATUS_H_
