/*
 * Tests the JSON form of a time point: an object with the whole seconds since the Unix epoch and
 * the nanoseconds past them. Writing a time before the epoch fails. Reading rejects missing,
 * out-of-range, overflowing and wrongly typed fields, and each message names the failing field.
 */
#include "client/src/system_time_json.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zv::client {
namespace {

using utils::Clock;

// duration_cast converts the nanosecond count to the clock's own duration.
Clock::time_point at(std::int64_t nanos) {
  return Clock::time_point(
      std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(nanos)));
}

TEST(SystemTimeJson, WritesWholeSecondsAndTheNanosecondsPastThem) {
  struct Case {
    std::int64_t nanos;
    std::string expected;
  };
  // The sample values split as follows: 1'700'000'000'123'456'789 ns gives 1700000000 seconds and
  // 123456789 nanoseconds, and 999'999'999 ns stays entirely in the nanosecond field with 0
  // seconds.
  for (const Case& c : std::vector<Case>{
           {0, R"({"secs_since_epoch":0,"nanos_since_epoch":0})"},
           {1'700'000'000'123'456'789,
            R"({"secs_since_epoch":1700000000,"nanos_since_epoch":123456789})"},
           {999'999'999, R"({"secs_since_epoch":0,"nanos_since_epoch":999999999})"},
       }) {
    const auto written = write_system_time(at(c.nanos));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->dump(), c.expected);
    // Reading the expected text must give back the same instant, so each case tests both
    // directions.
    EXPECT_EQ(read_system_time(json::Json::parse(c.expected)), at(c.nanos));
  }
}

TEST(SystemTimeJson, InstantsBefore1970CannotBeWritten) {
  const auto written = write_system_time(at(-1));
  ASSERT_FALSE(written);
  // Even one nanosecond before the epoch fails the write.
  EXPECT_EQ(written.error().message(), "SystemTime must be later than UNIX_EPOCH");
}

TEST(SystemTimeJson, ReadingRejectsDamagedTimes) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Reading rejects: nanoseconds of exactly one billion (a full second); the largest u64 second
  // count, which overflows the clock; negative seconds, which are not u64; and a bare number in
  // place of the object.
  for (const Case& c : std::vector<Case>{
           {R"({"secs_since_epoch": 1})", "missing field `nanos_since_epoch`"},
           {R"({"secs_since_epoch": 1, "nanos_since_epoch": 1000000000})",
            "invalid value: integer `1000000000`, expected nanoseconds below 1000000000 at "
            "nanos_since_epoch"},
           {R"({"secs_since_epoch": 18446744073709551615, "nanos_since_epoch": 0})",
            "overflow deserializing SystemTime"},
           {R"({"secs_since_epoch": -1, "nanos_since_epoch": 0})",
            "invalid value: integer `-1`, expected u64 at secs_since_epoch"},
           {R"(1700000000.5)",
            "invalid type: floating point `1700000000.5`, expected struct SystemTime"},
       }) {
    const auto read = read_system_time(json::Json::parse(c.text));
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().message(), c.expected);
  }
}

}  // namespace
}  // namespace zv::client
