#pragma once

#include <chrono>
#include <cstdint>

#include "client/src/json_helpers.hpp"
#include "utils/src/json/json_reader.hpp"

namespace zv::fake_ombrexd {

// FailureMode: how an injected failure answers: the error object with status 500, a bare HTTP
// 500 whose body is not JSON at all, or a 200 whose body is not JSON (garbage).
enum class FailureMode : std::uint8_t { ErrorObject, Http500, Garbage };

// FaultSettings: what the aggregation-query endpoint does to every answer, for fault tests: a
// delay before answering, the fraction of queries that fail instead, and whether queries are
// held (they wait until settings without `hold` replace these: a test knows then exactly which
// queries are in flight, however slow the machine). `down_for` takes the whole server down
// (every route but the control routes closes connections without answering) for that long
// from when the settings are set.
struct FaultSettings {
  std::chrono::milliseconds delay{0};
  double failure_rate = 0;  // 0 to 1
  FailureMode failure_mode = FailureMode::ErrorObject;
  bool hold = false;
  std::chrono::milliseconds down_for{0};

  // {"delay": "250ms", "failure_rate": 0.1, "failure_mode": "error_object" | "http_500" |
  // "garbage", "hold": false, "down_for": 30}; every member is optional; down_for is in
  // seconds.
  static json::ReadResult<FaultSettings> read(const json::Json& value);
  client::OrderedJson to_json() const;

  bool operator==(const FaultSettings&) const = default;
};

}  // namespace zv::fake_ombrexd
