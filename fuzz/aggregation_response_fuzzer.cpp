// Fuzzes AggregationResponse::from_str and the conversions trigger evaluation applies to every
// aggregate value it accepts, and checks it against the nlohmann/json reader it replaced: what
// that reader accepts must read to the same answer. (That reader refuses repeated keys, which
// take their last value here, so the other way round is not checked.)

#include <string_view>

#include "crdb/reference/nlohmann_answer_reader.hpp"
#include "crdb/src/aggregation_response/aggregation_response.hpp"
#include "fuzz/fuzz_check.hpp"
#include "fuzz/fuzz_targets.hpp"

namespace {

// "-0" is an integer zero to simdjson and a signed one, hence a float, to nlohmann/json; the
// two readers differ there by design, so such inputs are not compared.
bool has_negative_zero(std::string_view text) {
  return text.find("-0") != std::string_view::npos;
}

void check_against_reference(std::string_view text,
                             const zv::Result<zv::crdb::AggregationResponse>& response) {
  const auto reference = zv::crdb::reference::read_answer_with_nlohmann(text);
  if (!reference || has_negative_zero(text)) {
    return;
  }
  if (!response) {
    zv::fuzz::property_failed("an answer the nlohmann reader accepts is refused",
                              response.error().debug());
  }
  if (*response != *reference) {
    zv::fuzz::property_failed("the two readers read different answers", text);
  }
}

}  // namespace

void zv::fuzz::fuzz_aggregation_response(std::string_view input) {
  const std::string_view text = input;
  const auto response = zv::crdb::AggregationResponse::from_str(text);
  check_against_reference(text, response);
  if (!response) {
    return;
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
}
