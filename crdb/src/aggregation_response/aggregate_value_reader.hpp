#pragma once

#include <string_view>

#include "crdb/src/aggregation_response/aggregate_value.hpp"
#include "utils/src/error.hpp"
#include "utils/src/json/json_reader.hpp"

namespace zv::crdb {

// An unsigned integer, else any other number as a float, else a string.
json::ReadResult<ScalarAggregateValue> read_scalar(const json::Json& value);

// Reads one aggregate value in the shape its column's aggregate type `op` gives it. Faults are
// the reader's errors or InvalidFormError; an unknown `op` is unsupported.
Result<AggregateValue> read_aggregate_value(std::string_view op, const json::Json& value);

}  // namespace zv::crdb
