#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crdb/src/aggregation_response/aggregate_value.hpp"
#include "crdb/src/aggregation_response/answer_reader.hpp"
#include "crdb/src/request/fold.hpp"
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

// GroupValueReader converts the raw groups `[key, [aggregate values...], rows, ...]` of one
// answer; each aggregate is read as the `op` of its column description says, looked up once per
// answer rather than once per value. A group may hold fewer values than descriptions.
class GroupValueReader {
 public:
  explicit GroupValueReader(std::span<const ColumnDescription> columns_desc);

  Result<GroupValue> convert(answer::Element value) const;

 private:
  Result<std::vector<AggregateValue>> convert_aggregate_values(const std::string& key,
                                                               answer::Array values) const;

  std::span<const ColumnDescription> columns_desc_;
  std::vector<std::optional<FoldKind>> kinds_;  // per column; none for a missing or unknown op
};

}  // namespace zv::crdb
