#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "client/src/json_helpers.hpp"
#include "utils/src/error.hpp"

namespace zv::client {

// The zstd level of compressed JSON: fast, and small enough for the cluster's snapshots.
inline constexpr int kCompressedJsonLevel = 3;

// The compact JSON text of `value` as one zstd frame. Fails on text that is not valid UTF-8
// and on compression errors.
Result<std::string> to_compressed_json(const OrderedJson& value);
Result<std::string> to_compressed_json(const nlohmann::json& value);

// The text inside zstd-compressed data (one or more frames). Damaged data and text longer than
// `max_bytes` are errors, so a hostile peer cannot exhaust memory with a small body.
Result<std::string> decompress_zstd(std::string_view compressed,
                                    std::size_t max_bytes = std::size_t{256} << 20);

}  // namespace zv::client
