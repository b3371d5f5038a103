// Fuzzes AggregationResponse::from_str and the conversions trigger evaluation applies to every
// aggregate value it accepts.

#include <cstddef>
#include <cstdint>

#include "crdb/src/aggregation_response/aggregation_response.hpp"
#include "fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto response = zv::crdb::AggregationResponse::from_str(zv::fuzz::as_text(data, size));
  if (!response) {
    return 0;
  }
  for (const zv::crdb::GroupValue& group : response->values) {
    if (group.aggregate_values.size() > response->columns_desc.size()) {
      zv::fuzz::property_failed("a group holds more values than there are columns", group.key);
    }
    for (const zv::crdb::AggregateValue& value : group.aggregate_values) {
      (void)zv::crdb::to_f64(value);
      (void)zv::crdb::debug_string(value);
    }
  }
  return 0;
}
