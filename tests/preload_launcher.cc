// What the end-to-end tests run as lenx when the shipped lenx is static: a
// static binary never loads an LD_PRELOAD library, so a run that asks for
// one (the fault library) becomes a run of the dynamic build of the same
// code, and every other run is the shipped binary itself. Either way the
// launcher replaces itself with lenx, so the process the tests watch, signal
// and wait for is lenx, with the descriptors, limits and credentials it was
// given. It is linked statically too, so that the library is never loaded
// into the launcher.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int, char** argv) {
  const char* preload = std::getenv("LD_PRELOAD");
  const char* binary = preload != nullptr && *preload != '\0'
                           ? LENX_PRELOADABLE_BINARY
                           : LENX_SHIPPED_BINARY;
  execv(binary, argv);
  std::fprintf(stderr, "lenx launcher: %s: %s\n", binary, std::strerror(errno));
  return 127;
}
