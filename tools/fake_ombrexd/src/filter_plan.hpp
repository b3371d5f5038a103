#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "crdb/src/request/filter.hpp"
#include "crdb/src/request/request.hpp"
#include "utils/src/error.hpp"

namespace zv::fake_ombrexd {

// ColumnFilter: one condition and the column it applies to.
struct ColumnFilter {
  std::string column;
  crdb::Filter filter;
};

// FilterPlan: a query's filter groups split into the `timestamp.received` window, which the
// table answers by binary search, and the conditions left to check row by row. A row must
// satisfy every filter group (the groups are combined with "and", like the conditions inside
// a group), so the evaluation's own window in the first group bounds every row.
struct FilterPlan {
  std::uint64_t from = 0;                                        // inclusive
  std::uint64_t to = std::numeric_limits<std::uint64_t>::max();  // exclusive
  std::vector<ColumnFilter> row_filters;

  // Fails (an invalid-query ApiError) when a window bound is text that is not a number.
  static Result<FilterPlan> split(const std::vector<crdb::FilterGroup>& groups);
};

// The unsigned integer a filter on an integer column compares with: an integer value, or text
// holding one; anything else is an invalid-query ApiError naming the column.
Result<std::uint64_t> filter_integer(const std::string& column, const crdb::ElementalValue& value);

}  // namespace zv::fake_ombrexd
