#include "command_driver.h"
#include "host.h"

int main(int argc, char** argv) {
  lenx::PrepareProcess();
  return lenx::RunCommand(argc, argv);
}
