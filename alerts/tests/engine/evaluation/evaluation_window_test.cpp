/*
 * Checks three helpers of the evaluation window. query_period() turns a time and a period into a
 * whole-second window, or fails with an InvalidFormatError. saturating_u64() converts doubles
 * without overflowing. prepare_evaluation_request() adds the window, a time limit and a priority
 * to a stored query.
 */
#include "alerts/src/engine/evaluation/evaluation_window.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "alerts/src/alert_errors.hpp"

#include <gtest/gtest.h>

namespace zanvil::alerts {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The end is now floored and the start is the end minus the period: 100.7 with 60 gives [40, 100].
// A period of 0 gives the empty window [100, 100].
TEST(QueryPeriod, WindowsEndAtNowAndAreFlooredToWholeSeconds) {
  const struct {
    double now;
    double period;
    EvaluationWindow expected;
  } cases[] = {
      {100.7, 60, {40, 100}},
      {1'700'000'000.25, 3600, {1'699'996'400, 1'700'000'000}},
      {60, 60, {0, 60}},
      {100, 0, {100, 100}},
  };
  for (const auto& c : cases) {
    const auto window = query_period(c.now, c.period);
    ASSERT_TRUE(window) << window.error().message();
    EXPECT_EQ(*window, c.expected) << c.now << " - " << c.period;
  }
}

// The checks use the unfloored start, so 59.5 - 60 reports -0.5. A negative period puts start 105
// after end 100. NaN or infinity is rejected as not finite, and every failure is an
// InvalidFormatError.
TEST(QueryPeriod, RangesThatCannotBeQueriedAreInvalidFormatErrors) {
  const struct {
    double now;
    double period;
    std::string message;
  } cases[] = {
      {1000, 3600, "invalid format for Got a negative start: -2600"},
      {59.5, 60, "invalid format for Got a negative start: -0.5"},
      {100, -5, "invalid format for start > end. Range 105 to 100"},
      {100, kNaN, "invalid format for Query ranges must be finite. Got nan to 100"},
      {kInf, 60, "invalid format for Query ranges must be finite. Got inf to inf"},
  };
  for (const auto& c : cases) {
    const auto window = query_period(c.now, c.period);
    ASSERT_FALSE(window) << c.message;
    EXPECT_EQ(window.error().message(), c.message);
    EXPECT_NE(window.error().find<alert_errors::InvalidFormatError>(), nullptr);
  }
}

// Fractions are truncated, and negatives, NaN and -inf become 0. Values too large for 64 bits,
// including inf, saturate to the maximum, while the largest double below 2^64 converts exactly.
TEST(SaturatingU64, TruncatesAndSaturates) {
  const struct {
    double value;
    std::uint64_t expected;
  } cases[] = {
      {0, 0},
      {1.9, 1},
      {1'700'000'000, 1'700'000'000},
      {-3, 0},
      {kNaN, 0},
      {-kInf, 0},
      {kInf, std::numeric_limits<std::uint64_t>::max()},
      {1e30, std::numeric_limits<std::uint64_t>::max()},
      {18446744073709549568.0, 18446744073709549568u},  // the largest double below 2^64
  };
  for (const auto& c : cases) {
    EXPECT_EQ(saturating_u64(c.value), c.expected) << c.value;
  }
}

// The wire text of a stored query after the window [40, 100] was added to it.
std::string prepared(std::string_view stored) {
  // Parses the stored text, applies the window [40, 100] and serialises it. On failure the test is
  // marked failed and "" is returned.
  auto request = zv::crdb::Request::from_json_str(stored);
  EXPECT_TRUE(request) << request.error().message();
  prepare_evaluation_request(*request, {40, 100});
  auto text = request->to_json_string();
  EXPECT_TRUE(text) << text.error().message();
  return text.value_or("");
}

// The window becomes at-least 40 and less-than 100, so the end second is excluded. The timeout is
// set to 5000 ms even over a stored 99. Priority "batch" appears only when the query has none, so
// a stored "default" stays.
TEST(PrepareEvaluationRequest, AddsTheWindowPriorityAndTimeLimit) {
  const struct {
    std::string_view stored;
    std::string expected;
  } cases[] = {
      // No filter: one group holding only the window.
      {R"({"group": ["error.type"]})",
       R"({"filter":[{"timestamp.received":[["at-least",40],["less-than",100]]}],)"
       R"("group":["error.type"],"resource_limits":{"timeout_ms":5000},"priority":"batch"})"},
      // The alert's own conditions on the column come first; other groups stay as they are.
      {R"({"filter": [{"timestamp.received": [["at-most", 90]], "application": [["equal", "a"]]},)"
       R"( {"hostname": [["equal", "h"]]}], "priority": "default",)"
       R"( "resource_limits": {"timeout_ms": 99}})",
       R"({"filter":[{"application":[["equal","a"]],"timestamp.received":[["at-most",90],)"
       R"(["at-least",40],["less-than",100]]},{"hostname":[["equal","h"]]}],)"
       R"("resource_limits":{"timeout_ms":5000},"priority":"default"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prepared(c.stored), c.expected) << c.stored;
  }
}

}  // namespace
}  // namespace zanvil::alerts
