/*
 * Runs the same cases through read_time_spec: at now = 10000, "now-1h" resolves to 6400 and
 * "now+10m" to 10600, a year back ends at 0, and "now*2", "yesterday", "now-", -5 and true are
 * refused.
 */
#include "tools/fake_ombrexd/src/time_spec.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zv::fake_ombrexd {
namespace {

TEST(TimeSpec, ReadsEpochSecondsAndTimesRelativeToNow) {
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
    const auto spec = read_time_spec(json::Json::parse(c.json));
    // A case whose acceptance differs ends the test before resolve is called on it.
    ASSERT_EQ(spec.has_value(), c.resolved.has_value()) << c.json;
    if (spec) {
      EXPECT_EQ(spec->resolve(10000), *c.resolved) << c.json;
    }
  }
}

}  // namespace
}  // namespace zv::fake_ombrexd
