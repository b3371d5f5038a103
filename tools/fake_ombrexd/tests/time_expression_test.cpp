/*
 * Checks read_time_expression against JSON values at now = 10000: a plain number is epoch seconds,
 * "now" with signed units moves from it, so "now-1h 30m" gives 10000 - 5400 = 4600, and "now-1y"
 * gives 0 rather than a negative time; other words, a trailing sign, negative numbers and booleans
 * are refused.
 */
#include "tools/fake_ombrexd/src/time_expression.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zv::fake_ombrexd {
namespace {

TEST(TimeExpression, ReadsEpochSecondsAndTimesRelativeToNow) {
  struct Case {
    std::string json;
    std::optional<std::uint64_t> resolved;  // at now = 10000; none: refused
  };
  const std::vector<Case> cases = {
      {"1700000000", 1700000000},   {R"("now")", 10000},
      {R"("now-1h")", 6400},        {R"("now+10m")", 10600},
      {R"("now-1h 30m")", 4600},    {R"("now-1y")", 0},
      {R"("now*2")", std::nullopt}, {R"("yesterday")", std::nullopt},
      {R"("now-")", std::nullopt},  {"-5", std::nullopt},
      {"true", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto expression = read_time_expression(json::Json::parse(c.json));
    // The test stops at the first case accepted or refused wrongly, before resolve runs on it.
    ASSERT_EQ(expression.has_value(), c.resolved.has_value()) << c.json;
    if (expression) {
      EXPECT_EQ(expression->resolve(10000), *c.resolved) << c.json;
    }
  }
}

}  // namespace
}  // namespace zv::fake_ombrexd
