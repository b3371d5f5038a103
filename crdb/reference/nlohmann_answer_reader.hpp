#pragma once

#include <string_view>

#include "crdb/src/aggregation_response/aggregation_response.hpp"
#include "utils/src/error.hpp"

// The aggregation answer reader built over nlohmann/json's DOM, which the service used before
// answers were read with simdjson. Kept beside the tests, the fuzzer and the benchmark as the
// reference the fast reader is compared with: the same document gives the same answer or the
// same errors (a repeated key is the exception: this reader refuses it).
namespace zv::crdb::reference {

Result<AggregationResponse> read_answer_with_nlohmann(std::string_view text);

}  // namespace zv::crdb::reference
