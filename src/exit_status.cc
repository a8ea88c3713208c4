/*
 * Hands the host both the signal and its fallback status, 130 for signal 2.
 */
#include "exit_status.h"

#include "host.h"

namespace lenx {

void EndAsInterrupted(int signal_number) {
  EndBySignal(signal_number, InterruptedStatus(signal_number));
}

}  // namespace lenx
