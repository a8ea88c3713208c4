#include <string>
#include <vector>

#include "command_driver.h"
#include "console.h"
#include "host.h"

int main(int argc, char** argv) {
  lenx::PrepareProcess();
  std::vector<std::string> words = lenx::CommandLine(argc, argv);
  std::vector<char*> word_pointers;
  for (std::string& word : words) word_pointers.push_back(word.data());
  word_pointers.push_back(nullptr);
  const int status =
      lenx::RunCommand(static_cast<int>(words.size()), word_pointers.data());
  // A signal that came once the file was whole needs no undo, but the shell
  // must still see it, which Stop sees to.
  lenx::Stop(static_cast<lenx::ExitStatus>(status));
}
