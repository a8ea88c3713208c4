/*
 * Feeds made-up command lines to TakeOptions and checks which words remain as operands, what
 * settings came out and which word was refused. Read owns the words and builds the argv-style
 * array that TakeOptions edits in place; its options member holds nothing of interest until
 * Operands() has made the call. The first two tests are tables run through Read, one for accepted
 * lines and one for refused ones. The last test looks up switches directly by letter and
 * placement.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lenx {
namespace {

// Runs TakeOptions on words, the program's name put first.
struct Read {
  // The pointers aim into the strings held in words, so words must not be changed or resized
  // afterwards, and a copied Read would still point at the original's strings.
  explicit Read(std::vector<std::string> given) : words(std::move(given)) {
    pointers.push_back(const_cast<char*>("lenx"));
    // By reference: the address of a loop copy would dangle after each turn.
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
  }
  // Call once per Read: argc is counted from the size of pointers, which does not shrink when
  // options are taken out, so a second call would count the moved terminator as a word.
  std::vector<std::string> Operands() {
    int argc = static_cast<int>(pointers.size()) - 1;
    options = TakeOptions(&argc, pointers.data());
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) operands.emplace_back(pointers[i]);
    // The null must move down with the words: for --quiet -cb a 5, argc goes from 5 to 4 and
    // pointers[4] must be null.
    EXPECT_EQ(pointers[argc], nullptr);
    EXPECT_STREQ(pointers[0], "lenx");
    return operands;
  }
  std::vector<std::string> words;
  std::vector<char*> pointers;
  Options options;
};

TEST(TakeOptions, TakesOptionsOutAnywhereBeforeTheEnd) {
  const struct Case {
    std::vector<std::string> words;
    std::vector<std::string> operands;
    bool quiet;
    bool whole_lines;
    // In milliseconds, though --wait takes seconds. The last --wait wins, so 12 then 7 gives 7000.
    std::int64_t wait;
  } cases[] = {
      {{"-cb", "a", "5"}, {"-cb", "a", "5"}, false, false, kDefaultLockWait},
      {{"--quiet", "-cb", "a", "5"}, {"-cb", "a", "5"}, true, false, 3000},
      {{"-cb", "--whole-lines", "a", "5"}, {"-cb", "a", "5"}, false, true,
       3000},
      {{"-cb", "a", "5", "--wait"}, {"-cb", "a", "5"}, false, false,
       kWaitForever},
      {{"--wait=0", "-cb", "a", "5"}, {"-cb", "a", "5"}, false, false, 0},
      {{"--wait=12", "--wait=7", "-cb"}, {"-cb"}, false, false, 7000},
      // After --, words are operands whatever they look like.
      {{"--", "--quiet"}, {"--quiet"}, false, false, 3000},
      {{"-cb", "--", "--quiet", "5", "--"}, {"-cb", "--quiet", "5", "--"},
       false, false, 3000},
      {{"--quiet", "--", "-cb", "--wait"}, {"-cb", "--wait"}, true, false,
       3000},
      // Never options: they ask for help or the version when alone.
      {{"--help"}, {"--help"}, false, false, 3000},
      {{"--quiet", "--version"}, {"--version"}, true, false, 3000},
      {{"--help", "f", "5", "1"}, {"--help", "f", "5", "1"}, false, false,
       3000},
      // One dash is an operand: the switches begin with one.
      {{"-", "-q", "-cb"}, {"-", "-q", "-cb"}, false, false, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    Read read(c.words);
    // Has to come first, as it fills the options checked below.
    EXPECT_EQ(read.Operands(), c.operands);
    EXPECT_EQ(read.options.quiet, c.quiet);
    EXPECT_EQ(read.options.whole_lines, c.whole_lines);
    EXPECT_EQ(read.options.lock_wait, c.wait);
  }
}

TEST(TakeOptions, NamesTheFirstWordThatIsNoOption) {
  const struct Case {
    std::vector<std::string> words;
    const char* refused;
    const char* reason;
  } cases[] = {
      {{"-cb", "a", "5", "--xyz"}, "--xyz", "unknown option"},
      {{"--xyz", "--abc"}, "--xyz", "unknown option"},
      {{"--Quiet"}, "--Quiet", "unknown option"},
      {{"--quiet2"}, "--quiet2", "unknown option"},
      {{"--wai"}, "--wai", "unknown option"},
      {{"--waiting=5"}, "--waiting=5", "unknown option"},
      {{"--HELP"}, "--HELP", "unknown option"},
      {{"---quiet"}, "---quiet", "unknown option"},
      {{"--quiet=yes"}, "--quiet=yes", "takes no value"},
      {{"--whole-lines="}, "--whole-lines=", "takes no value"},
      {{"--wait="}, "--wait=", "not a whole number of seconds"},
      {{"--wait=-1"}, "--wait=-1", "not a whole number of seconds"},
      {{"--wait=1.5"}, "--wait=1.5", "not a whole number of seconds"},
      {{"--wait= 5"}, "--wait= 5", "not a whole number of seconds"},
      {{"--wait=1000000001"}, "--wait=1000000001",
       "not a whole number of seconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    Read read(c.words);
    (void)read.Operands();
    ASSERT_NE(read.options.refused_word, nullptr);
    EXPECT_STREQ(read.options.refused_word, c.refused);
    EXPECT_STREQ(read.options.refused_reason, c.reason);
  }
  // The largest wait accepted, one below the refused 1000000001; in milliseconds it needs more
  // than 32 bits.
  Read fine({"--quiet", "--wait=1000000000", "--whole-lines", "--", "--x"});
  EXPECT_EQ(fine.Operands(), std::vector<std::string>{"--x"});
  EXPECT_EQ(fine.options.refused_word, nullptr);
  EXPECT_EQ(fine.options.lock_wait, 1000000000000);
}

TEST(SwitchFor, TheSecondLetterInEitherCaseAndThePlacement) {
  ASSERT_NE(SwitchFor('c', Placement::kStart), nullptr);
  EXPECT_STREQ(SwitchFor('c', Placement::kStart)->name, "-cb");
  EXPECT_STREQ(SwitchFor('C', Placement::kEnd)->name, "-ce");
  EXPECT_STREQ(SwitchFor('F', Placement::kStart)->name, "-fb");
  // The count includes the switch itself: -fe, a file and two numbers.
  EXPECT_EQ(SwitchFor('f', Placement::kEnd)->operands, 4);
  EXPECT_EQ(SwitchFor('c', Placement::kEnd)->operands, 3);
  EXPECT_EQ(SwitchFor('x', Placement::kEnd), nullptr);
  EXPECT_EQ(SwitchFor('-', Placement::kStart), nullptr);
}

}  // namespace
}  // namespace lenx
