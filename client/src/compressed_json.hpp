#pragma once

#include <string>

#include "client/src/json_helpers.hpp"
#include "utils/src/error.hpp"

namespace zv::client {

// The zstd level of compressed JSON: fast, and small enough for the cluster's snapshots.
inline constexpr int kCompressedJsonLevel = 3;

// The compact JSON text of `value` as one zstd frame. Fails on text that is not valid UTF-8
// and on compression errors.
Result<std::string> to_compressed_json(const OrderedJson& value);
Result<std::string> to_compressed_json(const nlohmann::json& value);

}  // namespace zv::client
