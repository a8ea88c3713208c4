// The start and the end of the DOS program, and the runtime's one way to
// give up.
#ifndef LENX_DOS_RUNTIME_H_
#define LENX_DOS_RUNTIME_H_

#include <cstddef>

namespace lenx::dos {

// The errorlevel of a program that the runtime had to stop: out of memory,
// or a C++ library check that would have thrown. Batch files test the
// highest errorlevel first, so this one reads as a failure to any of them.
inline constexpr int kRuntimeFailure = 255;

// Writes "lenx: what" and a line end to standard error and ends the program
// with kRuntimeFailure.
[[noreturn]] void Fatal(const char* what);

// The bytes the heap has left in its largest free block, for tests and for
// measuring what the program needs.
std::size_t LargestFreeBlock();

#ifdef LENX_DOS_MEASURE
// The measuring build's last words: "heap N of M, stack N of M", the most
// of each the run took and what there is, on standard output, where a
// batch file can redirect it.
void ReportMeasures();
#endif

}  // namespace lenx::dos

#endif  // LENX_DOS_RUNTIME_H_
