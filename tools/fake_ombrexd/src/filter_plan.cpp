/*
 * Splits a query's filter conditions into a window on the timestamp column and a list of
 * conditions left for row checks. split walks every group, column and condition in order. A
 * timestamp comparison has its value turned into an integer by filter_integer and then narrows the
 * window; every other condition is copied to row_filters unchanged.
 */
#include "tools/fake_ombrexd/src/filter_plan.hpp"

#include <algorithm>
#include <charconv>

#include "tools/fake_ombrexd/src/api_error.hpp"
#include "tools/fake_ombrexd/src/column_schema.hpp"

#include <fmt/format.h>

namespace zv::fake_ombrexd {
namespace {

using crdb::FilterOp;

bool narrows_window(FilterOp op) {
  return op == FilterOp::AtLeast || op == FilterOp::GreaterThan || op == FilterOp::AtMost ||
         op == FilterOp::LessThan || op == FilterOp::Equal;
}

// The bound one condition puts on [from, to); the largest value cannot be exceeded, so
// "greater-than max" leaves an empty window rather than wrapping around.
void narrow(FilterPlan& plan, FilterOp op, std::uint64_t value) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // next is the exclusive bound that matches an inclusive limit: at most 10 gives to = 11, and
  // equal to 5 gives [5, 6).
  const std::uint64_t next = value == kMax ? kMax : value + 1;
  switch (op) {
    case FilterOp::AtLeast:
      plan.from = std::max(plan.from, value);
      break;
    case FilterOp::GreaterThan:
      if (value == kMax) {
        // to = 0 makes from >= to, a window that no row falls in.
        plan.to = 0;
      } else {
        plan.from = std::max(plan.from, next);
      }
      break;
    case FilterOp::AtMost:
      plan.to = std::min(plan.to, next);
      break;
    case FilterOp::LessThan:
      plan.to = std::min(plan.to, value);
      break;
    case FilterOp::Equal:
      plan.from = std::max(plan.from, value);
      plan.to = std::min(plan.to, next);
      break;
    default:
      break;
  }
}

}  // namespace

Result<std::uint64_t> filter_integer(const std::string& column, const crdb::ElementalValue& value) {
  if (const auto* number = std::get_if<std::uint64_t>(&value)) {
    return *number;
  }
  const auto& text = std::get<std::string>(value);
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // from_chars accepts digits only, so "-1", "+5", " 5", "12abc" and values above 2^64-1 all fail,
  // while "42" gives 42.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return fail(ApiError::invalid_query(fmt::format(
        "filter value \"{}\" of column '{}' is not an unsigned integer", text, column)));
  }
  return number;
}

Result<FilterPlan> FilterPlan::split(const std::vector<crdb::FilterGroup>& groups) {
  FilterPlan plan;
  for (const crdb::FilterGroup& group : groups) {
    for (const auto& [column, filters] : group) {
      for (const crdb::Filter& filter : filters) {
        // Bounds only ever tighten (max on from, min on to), so the timestamp conditions of all
        // groups intersect. A value that fails to convert returns its error at once.
        if (column == kTimestampColumn && narrows_window(filter.op)) {
          narrow(plan, filter.op, ZV_TRY(filter_integer(column, filter.val)));
        } else {
          plan.row_filters.push_back({column, filter});
        }
      }
    }
  }
  return plan;
}

}  // namespace zv::fake_ombrexd
