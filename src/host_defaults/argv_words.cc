// The command line of a host whose argv holds its words as they came (POSIX,
// DOS): nothing to convert.
#include <string>
#include <vector>

#include "host.h"

namespace lenx {

std::vector<std::string> CommandLine(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace lenx
