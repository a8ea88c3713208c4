#include <string>
#include <vector>

#include "command_driver.h"
#include "console.h"
#include "host.h"

namespace {

// How long a closing console may wait for lenx to put the rewrite back,
// within the five seconds or so that Windows gives a program before it ends
// it.
constexpr int kCloseGraceMilliseconds = 4000;

}  // namespace

int main(int argc, char** argv) {
  lenx::PrepareProcess(kCloseGraceMilliseconds);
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
