#pragma once

#include <string_view>

#include "crdb/src/aggregation_response/aggregate_value.hpp"
#include "crdb/src/aggregation_response/answer_reader.hpp"
#include "utils/src/error.hpp"

namespace zv::crdb {

// An unsigned integer, else any other number as a float, else a string.
json::ReadResult<ScalarAggregateValue> read_scalar(answer::Element value);

// Reads one aggregate value in the shape its column's aggregate type `op` gives it. Faults are
// the reader's errors or InvalidFormError; an unknown `op` is unsupported.
Result<AggregateValue> read_aggregate_value(std::string_view op, answer::Element value);
// The same for an `op` already known to be the wire name of `kind`.
Result<AggregateValue> read_aggregate_value(FoldKind kind, answer::Element value);

}  // namespace zv::crdb
