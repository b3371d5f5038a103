#pragma once

#include <optional>
#include <string_view>

#include "client/src/config_data.hpp"

namespace zv::client {

// The configuration document in `text`, read over simdjson without building a general JSON
// document first; nothing when the text is not one this reader is sure of. It reads exactly
// what read_config_data over a leniently parsed document reads (a repeated key takes its last
// value), but it leaves every refusal, and every text where simdjson and the general parser
// could disagree (a negative zero, a byte-order mark, a NUL after the document), to that
// reader, which alone words the errors. Used by read_config_answer.
std::optional<ConfigData> read_config_data_fast(std::string_view text);

}  // namespace zv::client
