#include "number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace lenx {
namespace {

TEST(ParseTargetLength, ReadsLenientDecimalsAndWrapsThemTo32Bits) {
  struct Case {
    const char* text;
    std::int32_t expected;
  } const cases[] = {
      {"500000", 500000},
      {"0", 0},
      {"", 0},
      {"abc", 0},
      {"+42", 42},
      {"42k", 42},
      {" \t\n\v\f\r42", 42},
      {"-42", -42},
      {"- 42", 0},  // the sign must touch the digits
      {"+-42", 0},  // one sign at most
      {"007", 7},
      {"2147483647", std::numeric_limits<std::int32_t>::max()},
      // Beyond the range the value wraps modulo 2^32 rather than saturating.
      {"2147483648", std::numeric_limits<std::int32_t>::min()},
      {"4294967295", -1},
      {"4294967296", 0},
      {"4294967306", 10},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"-2147483649", std::numeric_limits<std::int32_t>::max()},
      {"99999999999999999999", static_cast<std::int32_t>(1661992959)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(ParseTargetLength(c.text), c.expected);
  }
}

TEST(ParseFillByte, KeepsTheLowEightBitsOfTheWrappedNumber) {
  struct Case {
    const char* text;
    int expected;
  } const cases[] = {
      {"32", 32},     {"288", 32},   {"0", 0},       {"256", 0},
      {"255", 255},   {"-1", 255},   {"-256", 0},    {"26", 26},
      {"65568", 32},  // wraps through 16 bits as well
      {"x", 0},       {"", 0},       {nullptr, 0},  // a missing operand
      {" +65", 65},   {"4294967295", 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));  // NULL for a missing one
    EXPECT_EQ(ParseFillByte(c.text), c.expected);
  }
}

}  // namespace
}  // namespace lenx
