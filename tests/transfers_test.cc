// End-to-end: the bytes of cuts and pads, as a script sees them: which
// bytes a cut keeps, where a pad puts its fill, the file and its backup.
// How the bytes travel is data_path_test.cc's.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace lenx::testing {
namespace {

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class TransferTest : public CliTest {};

// ------------------------------------------------------------ cuts

TEST_F(TransferTest, CutsKeepExactlyTheRightBytes) {
  struct Case {
    const char* name;
    std::size_t size;
    std::string switch_text;
    std::string target_text;
    // The length worked out by hand from target_text: " +42k\t" is 42 * 1024 = 43008.
    std::size_t kept;
    // The side the bytes are taken away from, not the side that is kept.
    bool from_start;
  } const cases[] = {
      {"start", 1000, "-cb", "300", 300, true},
      {"end", 1000, "-ce", "300", 300, false},
      {"to nothing", 1000, "-cb", "0", 0, true},
      {"one byte less", 1000, "-cb", "999", 999, true},
      {"a round length", 20000, "-cb", "10240", 10240, true},
      {"a round length and a byte", 20000, "-ce", "10241", 10241, false},
      {"an odd length from an odd offset", 100000, "-cb", "65537", 65537, true},
      {"upper-case letter", 1000, "-Cb", "10", 10, true},
      {"letter alone", 1000, "-C", "10", 10, false},
      {"capital B is the end", 1000, "-cB", "10", 10, false},
      {"any third character is the end", 1000, "-cx", "10", 10, false},
      {"sign, suffix and blanks", 50000, "-ce", " +42k\t", 43008, false},
  };
  // data.BAK is not removed between rows, so from the second row on a run must also replace the
  // backup that the row before it left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The size serves as the seed too, so rows of different sizes get unrelated contents.
    const std::string old_contents = SomeBytes(c.size, c.size);
    Write("data.bin", old_contents);
    const RunResult result = Run({c.switch_text, "data.bin", c.target_text});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(AfterBanner(result),
              CutLine("DATA.BIN", c.from_start ? "start" : "end",
                      static_cast<long>(c.kept)));
    // A cut at the start keeps the tail: 1000 bytes cut to 300 keep those from offset 700 on. For
    // a cut to nothing the offset equals the size, which substr accepts and answers with an empty
    // string.
    const std::string expected = c.from_start
                                     ? old_contents.substr(c.size - c.kept)
                                     : old_contents.substr(0, c.kept);
    EXPECT_BYTES(Read("data.bin"), expected);
    EXPECT_BYTES(Read("data.BAK"), old_contents);
  }
}

// In a pad the fourth operand is the fill byte; here 65 must neither change the result nor be
// refused, and the same goes for the two operands after it.
TEST_F(TransferTest, ACutIgnoresTheFourthOperandAndAnyAfterIt) {
  Write("data.bin", "0123456789");
  const RunResult result = Run({"-cb", "data.bin", "4", "65", "x", "y"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(AfterBanner(result), CutLine("DATA.BIN", "start", 4));
  // Ten bytes cut at the start to 4 lose the first six.
  EXPECT_EQ(Read("data.bin"), "6789");
}

// ------------------------------------------------------------ pads

TEST_F(TransferTest, PadsAddTheFillByteBeforeOrAfter) {
  struct Case {
    const char* name;
    std::size_t size;
    std::string switch_text;
    // The length of the whole file after the pad, not the number of bytes added. It must not be
    // below size, or the unsigned subtraction that sizes the expected fill would wrap around.
    long target;
    std::string fill_text;
    // The byte that fill_text must come out as. Negative numbers count back from 256, so -1 is 255
    // and -128 is 128.
    char fill;
    bool at_start;
  } const cases[] = {
      {"spaces at the start", 100, "-fb", 150, "32", ' ', true},
      {"spaces at the end", 100, "-fe", 150, "32", ' ', false},
      {"zeros", 100, "-fe", 101, "0", '\0', false},
      {"255", 100, "-fb", 300, "255", '\xff', true},
      {"hexadecimal", 100, "-fe", 200, "0x20", ' ', false},
      {"-1 is 255", 100, "-fe", 200, "-1", '\xff', false},
      {"-128 is 128", 100, "-fb", 200, "-128", '\x80', true},
      {"end of file byte", 10, "-fb", 20, "26", '\x1a', true},
      {"upper-case letter", 10, "-F", 20, "65", 'A', false},
      {"-Fe", 10, "-Fe", 20, "65", 'A', false},
      {"capital B is the end", 10, "-fB", 20, "65", 'A', false},
      {"an empty file", 0, "-fb", 5, "66", 'B', true},
      // Files of a few bytes, each of them kept.
      {"one byte", 1, "-fe", 9, "66", 'B', false},
      {"two bytes", 2, "-fb", 9, "66", 'B', true},
      {"three bytes", 3, "-fe", 9, "66", 'B', false},
      {"seven bytes", 7, "-fb", 9, "66", 'B', true},
      {"a fill longer than the file, start", 300000, "-fb", 700001, "7", '\x07',
       true},
      {"a fill longer than the file, end", 300000, "-fe", 700001, "7", '\x07',
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One seed for all rows: the files of 1, 2, 3 and 7 bytes are beginnings of the same sequence.
    const std::string old_contents = SomeBytes(c.size, 7);
    Write("data.bin", old_contents);
    const RunResult result =
        Run({c.switch_text, "data.bin", std::to_string(c.target), c.fill_text});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(AfterBanner(result),
              PadLine("DATA.BIN", c.at_start ? "start" : "end", c.target));
    // For the row from 300000 to 700001 this is 400001 bytes, more than the file itself holds; for
    // the empty file it is the whole result.
    const std::string fill(static_cast<std::size_t>(c.target) - c.size, c.fill);
    EXPECT_BYTES(Read("data.bin"),
                 c.at_start ? fill + old_contents : old_contents + fill);
    EXPECT_BYTES(Read("data.BAK"), old_contents);
  }
}

// Zero and 26, which text handling may take for an end, stand in the middle of the data as well,
// so a copy that stopped at either would come out short.
TEST_F(TransferTest, APadCopiesEveryByteValueIntact) {
  std::string every_value;
  for (int round = 0; round < 3; ++round) {
    // The counter is an int because an unsigned char could not fall below zero and the loop would
    // not end.
    for (int value = 255; value >= 0; --value) {
      every_value += static_cast<char>(value);
    }
  }
  Write("all.bin", every_value);
  // Three rounds of 256 values make 768 bytes, so a pad to 800 adds 32 bytes of value 1. The two
  // operands after the fill must change nothing.
  const RunResult result = Run({"-fe", "all.bin", "800", "1", "extra", "9"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(Read("all.bin"), every_value + std::string(32, '\x01'));
  EXPECT_EQ(Read("all.BAK"), every_value);
}

}  // namespace
}  // namespace lenx::testing
