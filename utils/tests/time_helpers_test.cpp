/*
 * Tests the duration and clock helpers. parse_duration_str reads number-and-unit texts, adds up
 * several spans, and gives a distinct message for each kind of mistake. read_duration applies it
 * to JSON strings, and format_duration writes text that parses back unchanged. duration_jitter
 * adds a random amount within a closed range and clamps invalid inputs. The time functions count
 * seconds since the epoch, and current_time follows an override while ZANVIL_SERVICE_TESTING is
 * set.
 */
#include "utils/src/time_helpers.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zv::utils {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

std::string parse_error(std::string_view text) {
  const auto parsed = parse_duration_str(text);
  // Reduces a parse to its error text, or to ok, so expected messages compare as strings.
  return parsed ? "ok" : parsed.error().message();
}

TEST(ParseDurationStr, AcceptsEverySpellingOfEveryUnit) {
  struct UnitCase {
    std::vector<std::string> spellings;
    Duration one;
  };
  // A day is 86400 s and a week 7 days. A year is 365.25 days, or 31557600 s, and a month is
  // 2630016 s, which is 30.44 days.
  const UnitCase cases[] = {
      {{"nanos", "nsec", "ns"}, nanoseconds(1)},
      {{"usec", "us"}, microseconds(1)},
      {{"millis", "msec", "ms"}, milliseconds(1)},
      {{"seconds", "second", "secs", "sec", "s"}, seconds(1)},
      {{"minutes", "minute", "mins", "min", "m"}, minutes(1)},
      {{"hours", "hour", "hrs", "hr", "h"}, hours(1)},
      {{"days", "day", "d"}, seconds(86400)},
      {{"weeks", "week", "w"}, seconds(604800)},
      {{"months", "month", "M"}, seconds(2630016)},
      {{"years", "year", "y"}, seconds(31557600)},
  };
  for (const UnitCase& unit : cases) {
    for (const std::string& spelling : unit.spellings) {
      // Each spelling is tried directly after the number and after a space, and three of the unit
      // must parse to 3 times one.
      for (const std::string& text : {"3" + spelling, "3 " + spelling}) {
        const auto parsed = parse_duration_str(text);
        ASSERT_TRUE(parsed) << text << ": " << parsed.error().message();
        EXPECT_EQ(*parsed, 3 * unit.one) << text;
      }
    }
  }
}

TEST(ParseDurationStr, AddsSpansWrittenTogetherOrApart) {
  // Spans add up, so 1h30m is 3600 + 1800 = 5400 s, and surrounding spaces and tabs are ignored.
  // 1m is a minute but 1M is a month, so units are case-sensitive. The largest signed 64-bit count
  // of nanoseconds equals Duration::max().
  const std::pair<std::string_view, Duration> cases[] = {
      {"30 days", seconds(2592000)},
      {"1h30m", seconds(5400)},
      {"1h 30m", seconds(5400)},
      {"  10s\t", seconds(10)},
      {"1m", seconds(60)},
      {"1M", seconds(2630016)},
      {"2s 500ms 7ns", milliseconds(2500) + nanoseconds(7)},
      {"0s", Duration::zero()},
      {"9223372036854775807ns", Duration::max()},
  };
  for (const auto& [text, expected] : cases) {
    const auto parsed = parse_duration_str(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, expected) << text;
  }
}

TEST(ParseDurationStr, ReportsEachKindOfMistake) {
  // The example in the unit-needed message repeats the number that lacked a unit. Positions count
  // from 0, so the comma in 10s,5s is at 3 and a leading minus is at 0. Too large covers three
  // cases: a number beyond the unsigned 64-bit range, a count that fits but overflows once
  // multiplied by its unit, and a sum that passes the maximum duration by 1 ns.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"10", "time unit needed, for example 10sec or 10ms"},
      {"10s 5", "time unit needed, for example 5sec or 5ms"},
      {"", "value was empty"},
      {"  ", "value was empty"},
      {"10 foo",
       "unknown time unit \"foo\", supported units: ns, us, ms, sec, min, hours, days, weeks, "
       "months, years (and few variations)"},
      {"1H",
       "unknown time unit \"H\", supported units: ns, us, ms, sec, min, hours, days, weeks, "
       "months, years (and few variations)"},
      {"x10s", "expected number at 0"},
      {"10s,5s", "invalid character at 3"},
      {"-5s", "invalid character at 0"},
      {"18446744073709551616s", "number is too large"},
      {"18446744073709551615 years", "number is too large"},
      {"9223372036854775807ns 1ns", "number is too large"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(parse_error(text), message) << '"' << text << '"';
  }
}

TEST(ReadDuration, ReadsJsonTextAndCarriesTheParserMessage) {
  EXPECT_EQ(read_duration(json::Json("90s")).value(), seconds(90));
  // The JSON path passes the parser's message through unchanged, and a JSON number is rejected
  // because only text is accepted.
  EXPECT_EQ(read_duration(json::Json("abc")).error().message(), "expected number at 0");
  EXPECT_EQ(read_duration(json::Json(60)).error().message(),
            "invalid type: integer `60`, expected a duration text such as \"10s\"");
}

TEST(FormatDuration, WritesTextThatReadsBackTheSame) {
  // Each duration is written as one integer with one unit, so 1500 ms stays 1500ms rather than 1.5
  // s and zero is written as 0s.
  const std::pair<Duration, std::string_view> cases[] = {
      {seconds(90), "90s"},    {milliseconds(1500), "1500ms"}, {microseconds(7), "7us"},
      {nanoseconds(1), "1ns"}, {Duration::zero(), "0s"},
  };
  for (const auto& [duration, text] : cases) {
    EXPECT_EQ(format_duration(duration), text);
    EXPECT_EQ(parse_duration_str(format_duration(duration)).value(), duration);
  }
}

TEST(DurationJitter, WithoutJitterIsExactlyTheBase) {
  EXPECT_EQ(duration_jitter(seconds(10), Duration::zero()), seconds(10));
  // The double form takes seconds, so 1.5 becomes 1500 ms.
  EXPECT_EQ(duration_jitter(10.0, 0.0), seconds(10));
  EXPECT_EQ(duration_jitter(1.5, 0.0), milliseconds(1500));
  EXPECT_EQ(duration_jitter(0.0, 0.0), Duration::zero());
}

TEST(DurationJitter, DrawsSpreadOverTheWholeClosedRange) {
  Duration lowest = Duration::max();
  Duration highest = Duration::min();
  // 2000 draws of 10 s plus up to 5 s must all lie within 10 s and 15 s, and the lowest and
  // highest draws must come within 1 s of those ends, showing the whole range is used.
  for (int i = 0; i < 2000; ++i) {
    const Duration drawn = duration_jitter(seconds(10), seconds(5));
    ASSERT_GE(drawn, seconds(10));
    ASSERT_LE(drawn, seconds(15));
    lowest = std::min(lowest, drawn);
    highest = std::max(highest, drawn);
  }
  EXPECT_LT(lowest, seconds(11));
  EXPECT_GT(highest, seconds(14));

  for (int i = 0; i < 200; ++i) {
    const double seconds_drawn = to_seconds(duration_jitter(0.25, 0.5));
    // The nanosecond tolerance covers rounding from double seconds to the integer duration.
    ASSERT_GE(seconds_drawn, 0.25 - 1e-9);
    ASSERT_LE(seconds_drawn, 0.75 + 1e-9);
  }
}

TEST(DurationJitter, OutOfRangeInputsGiveDefinedDurations) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Negative or NaN jitter counts as none, so the base comes back unchanged.
  EXPECT_EQ(duration_jitter(2.0, -1.0), seconds(2));
  EXPECT_EQ(duration_jitter(2.0, nan), seconds(2));
  EXPECT_EQ(duration_jitter(seconds(2), seconds(-1)), seconds(2));
  // A NaN, infinite or too-large base saturates to Duration::max(), while a negative base clamps
  // to zero even when jitter is given.
  EXPECT_EQ(duration_jitter(nan, 1.0), Duration::max());
  EXPECT_EQ(duration_jitter(inf, 0.0), Duration::max());
  EXPECT_EQ(duration_jitter(1e300, 0.0), Duration::max());
  EXPECT_EQ(duration_jitter(-5.0, 1.0), Duration::zero());
}

TEST(TimeToEpochSeconds, CountsWholeAndFractionalSeconds) {
  EXPECT_DOUBLE_EQ(time_to_epoch_seconds(Clock::time_point(milliseconds(1500))), 1.5);
  EXPECT_DOUBLE_EQ(time_to_epoch_seconds(Clock::time_point(seconds(1700000000))), 1.7e9);
  const double now = get_time();
  // get_time reads the real clock, which must lie past that many seconds after the epoch.
  EXPECT_GT(now, 1.7e9);
}

TEST(TimeToEpochSecondsDeathTest, AnInstantBeforeTheEpochIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A time point one second before the epoch aborts with this message instead of returning a
  // negative count.
  EXPECT_DEATH(time_to_epoch_seconds(Clock::time_point(seconds(-1))), "Time went backwards");
}

TEST(CurrentTime, UnderTestingIsTheOverrideOrOneSecondAfterTheEpoch) {
  ::setenv("ZANVIL_SERVICE_TESTING", "", 1);
  set_current_time_override(std::nullopt);
  // With no override, the testing clock reads exactly one second after the epoch.
  EXPECT_EQ(current_time(), Clock::time_point(seconds(1)));
  set_current_time_override(Clock::time_point(seconds(42)));
  EXPECT_EQ(current_time(), Clock::time_point(seconds(42)));

  ::unsetenv("ZANVIL_SERVICE_TESTING");
  // Without the switch the override of 42 s is ignored and the real clock is returned.
  EXPECT_GT(current_time(), Clock::time_point(seconds(1700000000)));
  // Clearing the override leaves no state behind for later tests.
  set_current_time_override(std::nullopt);
}

}  // namespace
}  // namespace zv::utils
