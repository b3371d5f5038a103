/*
 * Tests next_report_wait, which times reports to whole minutes after the start, and
 * timestamp_millis, which turns epoch seconds into saturating milliseconds.
 */
#include "circonus/src/report_timing.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace zv::circonus {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(NextReportWait, AlignsEveryReportToAWholeMinuteFromStart) {
  constexpr double kStart = 1'700'000'000.25;
  struct Case {
    const char* name;
    double elapsed;  // now - start
    utils::Duration expected;
  };
  // The wait runs to the first boundary start + k·60 strictly after now. With 130 s elapsed it
  // targets 180 and waits 50 s; with 601.5 it targets 660 and waits 58.5 s; with the clock 10 s
  // behind start it targets start itself.
  const Case cases[] = {
      {"first report took 5 s: next at start + 60", 5, seconds(55)},
      {"report ended on the boundary: a whole minute, never no wait", 60, seconds(60)},
      {"no time passed", 0, seconds(60)},
      {"overran a whole minute: next boundary", 130, seconds(50)},
      {"overran several minutes", 601.5, milliseconds(58500)},
      {"clock stepped back", -10, seconds(10)},
  };
  for (const Case& c : cases) {
    const utils::Duration wait = next_report_wait(kStart, kStart + c.elapsed);
    // Epoch-sized floats carry microseconds of rounding error.
    EXPECT_NEAR(utils::to_seconds(wait), utils::to_seconds(c.expected), 1e-5) << c.name;
    EXPECT_GT(wait, utils::Duration::zero()) << c.name;
  }
}

TEST(TimestampMillis, TruncatesToMillisecondsAndSaturates) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Fractions below a millisecond are dropped, negatives and NaN give 0, and values past the range
  // and infinity give the maximum.
  const std::pair<double, std::uint64_t> cases[] = {
      {1'700'000'000.1239, 1'700'000'000'123},
      {0.0, 0},
      {-5.0, 0},
      {std::nan(""), 0},
      {1e300, kMax},
      {std::numeric_limits<double>::infinity(), kMax},
  };
  for (const auto& [now, expected] : cases) {
    EXPECT_EQ(timestamp_millis(now), expected) << now;
  }
}

}  // namespace
}  // namespace zv::circonus
