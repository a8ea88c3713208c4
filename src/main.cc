#include <string>
#include <vector>

#include "command_driver.h"
#include "host.h"

int main(int argc, char** argv) {
  lenx::PrepareProcess();
  std::vector<std::string> words = lenx::CommandLine(argc, argv);
  std::vector<char*> word_pointers;
  for (std::string& word : words) word_pointers.push_back(word.data());
  word_pointers.push_back(nullptr);
  return lenx::RunCommand(static_cast<int>(words.size()), word_pointers.data());
}
