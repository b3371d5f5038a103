/*
 * Tests FilterPlan::split, which takes the timestamp.received conditions of a request's filter as
 * a half-open window from `from` to `to` and keeps every other condition as a row filter. plan_of
 * wraps a filter list in a request's JSON, parses it, and splits it, recording a test failure when
 * either step fails.
 */
#include "tools/fake_ombrexd/src/filter_plan.hpp"

#include <limits>
#include <string>
#include <vector>

#include "crdb/src/request/request.hpp"

#include <gtest/gtest.h>

namespace zv::fake_ombrexd {
namespace {

constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

FilterPlan plan_of(const std::string& filter) {
  const auto request = crdb::Request::from_json_str(R"({"filter":[)" + filter + "]}");
  EXPECT_TRUE(request) << filter;
  const auto plan = FilterPlan::split(request->filter);
  EXPECT_TRUE(plan) << filter;
  // After a failure a default plan is returned, so the caller's comparisons still run and report.
  return plan ? *plan : FilterPlan{};
}

TEST(FilterPlan, TimeConditionsBecomeTheWindowAndTheRestStayRowFilters) {
  struct Case {
    std::string filter;
    std::uint64_t from;
    std::uint64_t to;
    std::size_t row_filters;
  };
  // Exclusive lower bounds and inclusive upper bounds shift by one: greater-than 10 gives from 11,
  // at-most 20 gives to 21, and equal 15 gives 15 to 16. Repeated bounds keep the tightest one.
  // at-most on the largest value stays at kMax instead of wrapping, while greater-than on it
  // yields 0 to 0. not-equal and is-set on the time column remain row filters.
  const std::vector<Case> cases = {
      {"", 0, kMax, 0},
      {R"({"timestamp.received":[["at-least",10],["less-than",20]]})", 10, 20, 0},
      {R"({"timestamp.received":[["greater-than",10],["at-most",20]]})", 11, 21, 0},
      {R"({"timestamp.received":[["equal",15]]})", 15, 16, 0},
      {R"({"timestamp.received":[["at-least",10]]},{"timestamp.received":[["at-least",12]]})", 12,
       kMax, 0},
      {R"({"timestamp.received":[["less-than",20],["less-than",18],["at-most",25]]})", 0, 18, 0},
      {R"({"timestamp.received":[["at-most",18446744073709551615]]})", 0, kMax, 0},
      {R"({"timestamp.received":[["greater-than",18446744073709551615]]})", 0, 0, 0},
      {R"({"timestamp.received":[["not-equal",15],["is-set",0]]})", 0, kMax, 2},
      {R"({"memory.used":[["at-least",10]],"timestamp.received":[["at-least",5]]})", 5, kMax, 1},
  };
  for (const Case& c : cases) {
    const FilterPlan plan = plan_of(c.filter);
    EXPECT_EQ(plan.from, c.from) << c.filter;
    EXPECT_EQ(plan.to, c.to) << c.filter;
    EXPECT_EQ(plan.row_filters.size(), c.row_filters) << c.filter;
  }
}

TEST(FilterPlan, ATimeBoundThatIsNotANumberIsRefused) {
  const auto request = crdb::Request::from_json_str(
      R"({"filter":[{"timestamp.received":[["at-least","yesterday"]]}]})");
  ASSERT_TRUE(request);
  const auto plan = FilterPlan::split(request->filter);
  ASSERT_FALSE(plan);
  // The message names both the refused value and its column.
  EXPECT_EQ(plan.error().message(),
            "filter value \"yesterday\" of column 'timestamp.received' is not an unsigned integer");
}

}  // namespace
}  // namespace zv::fake_ombrexd
