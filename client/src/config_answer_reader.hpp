#pragma once

#include <string_view>

#include "client/src/config_response.hpp"
#include "utils/src/json/json_reader.hpp"

// Reading the answer to a configuration request, which every authenticated API request waits
// for.
namespace zv::client {

// The answer in `body`: the fast reader's document when it takes the text, else what
// read_config_answer_in_full reads, with its errors. Either way the same answer, accepted or
// refused alike.
json::ReadResult<ConfigResponse> read_config_answer(std::string_view body);

// The answer in `body` through a general JSON document: parsed leniently (a key given twice
// takes its last value), then read as a ConfigResponse. The reference the fast reader is held
// to, and the one that words every refusal.
json::ReadResult<ConfigResponse> read_config_answer_in_full(std::string_view body);

}  // namespace zv::client
