#include "command_driver.h"

int main(int argc, char** argv) { return lenx::RunCommand(argc, argv); }
