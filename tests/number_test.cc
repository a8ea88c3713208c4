/*
 * Checks ParseTargetLength and ParseFillByte by calling them directly, without running lenx. Each
 * test walks a table that pairs a text with the value it should give, or with nullopt where the
 * text is refused, and traces the text so that a failure names its row. The second argument of
 * ParseTargetLength is the highest length a host can hold, so one parser is tried with a 64-bit, a
 * 32-bit and a zero limit.
 */
#include "number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace lenx {
namespace {

constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kMin32 = std::numeric_limits<std::int32_t>::min();
// The factor for one step of a suffix depends on its form: alone or with iB it is kKi, with B it
// is kK. So 3m and 3MiB are 3 * 1024 * 1024 = 3145728, while 3MB is 3000000.
constexpr std::int64_t kKi = 1024;
constexpr std::int64_t kK = 1000;

// nullopt in a table row: the text is refused.
constexpr std::optional<std::int64_t> kRefused = std::nullopt;

// The range has one more negative value than positive ones, so the sign counts when the limit is
// checked: 8 * 2^60 is 2^63, one past kMax64, which refuses 8EiB but makes -8EiB exactly kMin64.
// 8191P still fits, as 2^63 - 2^50.
TEST(ParseTargetLength, ReadsDecimalsWithSuffixesAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> expected;
  } const cases[] = {
      {"500000", 500000},
      {"0", 0},
      {"007", 7},
      {"+42", 42},
      {"-42", -42},
      {"-0", 0},
      {" \t\n\v\f\r42 \t\n\v\f\r", 42},
      // Every suffix, in both cases, in its three forms.
      {"1k", kKi},
      {"1K", kKi},
      {"1KiB", kKi},
      {"1kiB", kKi},
      {"1KB", kK},
      {"1kB", kK},
      {"3m", 3 * kKi * kKi},
      {"3MiB", 3 * kKi * kKi},
      {"3MB", 3 * kK * kK},
      {"2g", 2 * kKi * kKi * kKi},
      {"2GB", 2 * kK * kK * kK},
      {"1T", kKi * kKi * kKi * kKi},
      {"1tB", kK * kK * kK * kK},
      {"1p", kKi * kKi * kKi * kKi * kKi},
      {"1PB", kK * kK * kK * kK * kK},
      {"7e", 7 * kKi * kKi * kKi * kKi * kKi * kKi},
      {"9EB", 9 * kK * kK * kK * kK * kK * kK},
      {"-8EiB", kMin64},
      {" +10k ", 10 * kKi},
      {"0K", 0},
      // The limits of 64 bits, and one past each.
      {"9223372036854775807", kMax64},
      {"-9223372036854775808", kMin64},
      {"9223372036854775808", kRefused},
      {"-9223372036854775809", kRefused},
      {"18446744073709551616", kRefused},
      {"99999999999999999999999999999", kRefused},
      {"00000000000000000000000000001", 1},
      {"8E", kRefused},
      {"8EiB", kRefused},
      {"10EB", kRefused},
      {"8191P", 8191 * kKi * kKi * kKi * kKi * kKi},
      {"9007199254740992k", kRefused},  // 2^53 KiB is 2^63
      // No digits, or more than digits and a suffix.
      {"", kRefused},
      {"   ", kRefused},
      {"+", kRefused},
      {"-", kRefused},
      {"abc", kRefused},
      {"42k ", 42 * kKi},
      {"42x", kRefused},
      {"1e3", kRefused},
      {"2024.log", kRefused},
      {"1.5k", kRefused},
      {"- 42", kRefused},
      {"+-42", kRefused},
      {"--42", kRefused},
      {"42 k", kRefused},
      {"42 42", kRefused},
      {"1b", kRefused},
      {"1B", kRefused},
      {"1KIB", kRefused},
      {"1Kib", kRefused},
      {"1Kb", kRefused},
      {"1KiBB", kRefused},
      {"1kk", kRefused},
      {"1Z", kRefused},
      {"k", kRefused},
      // Hexadecimal, as firmware sizes are written: the same sign and
      // blanks, digits in either case, and no suffix.
      {"0x10", 16},
      {"0X100000", 1048576},
      {"0xfF", 255},
      {"0x1B", 27},  // B is a digit here, not the suffix of 1000s
      {"-0x10", -16},
      {" +0x0 ", 0},
      {"0x0000000000000000000001", 1},
      {"0x7fffffffffffffff", kMax64},
      {"-0x8000000000000000", kMin64},
      {"0x8000000000000000", kRefused},
      {"0x10000000000000000", kRefused},
      {"0x", kRefused},
      {"0X", kRefused},
      {"0xg", kRefused},
      {"0x1k", kRefused},
      {"0x1KiB", kRefused},
      {"0x 1", kRefused},
      {"0x-1", kRefused},
      {"00x1", kRefused},
      {"x10", kRefused},
      {"0x1.8", kRefused},
      {"1,000", kRefused},
      {"1_000", kRefused},
      {"\xef\xbc\x91", kRefused},  // a full-width digit one
  };
  for (const Case& c : cases) {
    // PrintToString escapes control characters, which keeps the rows made of blanks readable in a
    // failure.
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(ParseTargetLength(c.text, kMax64), c.expected);
  }
  EXPECT_EQ(ParseTargetLength(nullptr, kMax64), kRefused);
}

// A host whose lengths are 32 bits refuses what does not fit there.
TEST(ParseTargetLength, TheHostsLimitIsTheRange) {
  // The suffix is applied before the limit is checked: 2097152k has a small number in front but is
  // 2^31, one past kMax32, while 2097151k is 2^31 - 1024 and fits.
  struct Case {
    const char* text;
    std::optional<std::int64_t> expected;
  } const cases[] = {
      {"2147483647", kMax32},
      {"-2147483648", kMin32},
      {"2147483648", kRefused},
      {"-2147483649", kRefused},
      {"4294967295", kRefused},  // once read as -1
      {"4294967396", kRefused},  // once read as 100
      {"2G", kRefused},
      {"-2G", kMin32},
      {"2GB", 2000000000},
      {"1T", kRefused},
      {"2097151k", 2097151 * kKi},
      {"2097152k", kRefused},
      {"0x7FFFFFFF", kMax32},
      {"-0x80000000", kMin32},
      {"0x80000000", kRefused},
      {"0xFFFFFFFF", kRefused},  // not -1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    // Only the highest value is passed in. The lowest follows from it as -limit - 1, so
    // -2147483648 is accepted here and -2147483649 is not.
    EXPECT_EQ(ParseTargetLength(c.text, kMax32), c.expected);
  }
  EXPECT_EQ(ParseTargetLength("0", 0), 0);
  // The same rule with a limit of 0: the lowest value is -0 - 1 = -1.
  EXPECT_EQ(ParseTargetLength("-1", 0), -1);
  EXPECT_EQ(ParseTargetLength("1", 0), kRefused);
}

// A decimal from -1 to -128 gives the byte 256 higher: -1 is 255, -127 is 129, -128 is 128.
// Hexadecimal takes one or two digits and no sign, so 0x0FF is refused although its value would
// fit. 288 and 65568 are rows because cutting them down to eight bits would give a plausible 32.
TEST(ParseFillByte, DecimalNegativeOrHexAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<int> expected;  // nullopt: refused
  } const cases[] = {
      {"0", 0},      {"32", 32},        {"255", 255},       {"+65", 65},
      {"007", 7},    {" \t26\r\n", 26}, {"-1", 255},        {"-128", 128},
      {"-127", 129}, {"0x00", 0},       {"0xff", 255},      {"0XFF", 255},
      {"0xA", 10},   {"0x1f", 31},      {" 0x20 ", 32},     {"256", {}},
      {"288", {}},   {"65568", {}},     {"4294967295", {}}, {"-0", {}},
      {"-129", {}},  {"-256", {}},      {"", {}},           {" ", {}},
      {"x", {}},     {"0x", {}},        {"0x100", {}},      {"0x0FF", {}},
      {"0xG", {}},   {"+0x1", {}},      {"-0x1", {}},       {"0b1", {}},
      {"32k", {}},   {"3 2", {}},       {"+", {}},          {"-", {}},
      {"++1", {}},   {"1.0", {}},       {"'A'", {}},        {"A", {}},
      {"x20", {}},   {"00x20", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const std::optional<unsigned char> fill = ParseFillByte(c.text);
    // An ASSERT, since it leaves the test on a mismatch: past it both optionals are set or both
    // are empty, and *c.expected below can be read.
    ASSERT_EQ(fill.has_value(), c.expected.has_value());
    if (fill) {
      EXPECT_EQ(*fill, *c.expected);
    }
  }
  EXPECT_FALSE(ParseFillByte(nullptr).has_value());  // a missing operand
}

}  // namespace
}  // namespace lenx
