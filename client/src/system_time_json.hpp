#pragma once

#include "client/src/json_helpers.hpp"
#include "utils/src/error.hpp"
#include "utils/src/json/json_reader.hpp"
#include "utils/src/time_helpers.hpp"

// Wall-clock instants in the session cache file: {"secs_since_epoch": N, "nanos_since_epoch": N},
// whole seconds since 1970-01-01T00:00:00Z and the nanoseconds past them.
namespace zv::client {

json::ReadResult<utils::Clock::time_point> read_system_time(const json::Json& value);

// Fails with "SystemTime must be later than UNIX_EPOCH" for an instant before 1970.
Result<OrderedJson> write_system_time(utils::Clock::time_point instant);

}  // namespace zv::client
