#pragma once

#include <cstdint>

#include "crdb/src/request/request.hpp"
#include "tools/fake_ombrexd/src/aggregation_answer.hpp"
#include "tools/fake_ombrexd/src/crash_table.hpp"
#include "utils/src/error.hpp"

namespace zv::fake_ombrexd {

// QueryEvaluator: answers an aggregation query over one table: the `timestamp.received`
// window by binary search, the other filters row by row, grouping by the `group` columns, then
// every fold of every aggregated column (columns in name order, a column's folds in the order
// given, which is how triggers find "the k-th aggregate of column c"). Groups come out with
// the most rows first, ties by key; a selection without rows has no groups, even without
// grouping columns.
class QueryEvaluator {
 public:
  // Fails with an invalid-query ApiError on what cannot be evaluated: unknown columns, bad
  // filter values, numeric folds on text, `select` queries.
  static Result<AggregationAnswer> evaluate(const CrashTable& table, const crdb::Request& request,
                                            std::uint64_t tx);
};

}  // namespace zv::fake_ombrexd
