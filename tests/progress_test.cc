/*
 * Checks the progress line's text against a table of byte counts and times, including an empty
 * total and a clock at zero.
 */
#include "progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace lenx {
namespace {

// 64-bit because the rows shift it further: kMiB << 20 is 2^40, too big for a 32-bit int.
constexpr std::int64_t kMiB = std::int64_t{1} << 20;

TEST(ProgressText, SaysHowFarAndHowFastInBinaryUnits) {
  struct Case {
    std::int64_t done;
    std::int64_t total;
    // In milliseconds: 1.5 MiB in 1500 is expected as 1.0 MiB/s.
    std::int64_t elapsed;
    // Percentages round to nearest, so 1.5 of 4 MiB, 37.5%, reads 38%.
    const char* expected;
  } const cases[] = {
      {0, 1000, 1000, "lenx: 0 B of 1000 B (0%), 0 B/s"},
      {1023, 2048, 1000, "lenx: 1023 B of 2.0 KiB (50%), 1023 B/s"},
      {3 * kMiB / 2, 4 * kMiB, 1500,
       "lenx: 1.5 MiB of 4.0 MiB (38%), 1.0 MiB/s"},
      {kMiB << 12, (kMiB << 12) * 3, 2000,
       "lenx: 4.0 GiB of 12.0 GiB (33%), 2.0 GiB/s"},
      {kMiB << 20, kMiB << 20, 4000,
       "lenx: 1.0 TiB of 1.0 TiB (100%), 256.0 GiB/s"},
      // The largest length there is, and a clock that has not moved.
      {std::numeric_limits<std::int64_t>::max(),
       std::numeric_limits<std::int64_t>::max(), 0,
       "lenx: 8.0 EiB of 8.0 EiB (100%), 0 B/s"},
      {0, 0, 10, "lenx: 0 B of 0 B (100%), 0 B/s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(ProgressText(c.done, c.total, c.elapsed), c.expected);
  }
}

}  // namespace
}  // namespace lenx
