#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "crdb/src/aggregation_response/aggregate_value.hpp"
#include "crdb/src/aggregation_response/answer_reader.hpp"
#include "crdb/src/shared_response.hpp"
#include "utils/src/error.hpp"

namespace zv::crdb {

// GroupValue: one group of an aggregation answer: its factor value, one aggregate per column
// description (position i described by `columns_desc[i]`) and its row count.
struct GroupValue {
  std::string key;
  std::vector<AggregateValue> aggregate_values;
  std::uint64_t rows = 0;
  bool operator==(const GroupValue&) const = default;
};

// Converts one raw group `[key, [aggregate values...], rows, ...]`; each aggregate is read as
// the `op` of its column description says. A group may hold fewer values than descriptions.
Result<GroupValue> convert_group_value(answer::Element value,
                                       std::span<const ColumnDescription> columns_desc);

}  // namespace zv::crdb
