#pragma once

#include "crdb/src/aggregation_response/aggregate_value.hpp"
#include "crdb/src/aggregation_response/answer_reader.hpp"
#include "utils/src/error.hpp"

namespace zv::crdb {

// An unsigned integer, else any other number as a float, else a string.
json::ReadResult<ScalarAggregateValue> read_scalar(answer::Element value);

// Reads one aggregate value in the shape its column's aggregate type `kind` gives it. Faults are
// the reader's errors or InvalidFormError.
Result<AggregateValue> read_aggregate_value(FoldKind kind, answer::Element value);

}  // namespace zv::crdb
