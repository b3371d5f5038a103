#pragma once

#include <chrono>
#include <limits>
#include <optional>
#include <string_view>

#include "utils/src/error.hpp"
#include "utils/src/json/json_reader.hpp"

// Durations, wall-clock time as seconds since the epoch, and jittered sleeps.
//
// Which clock to read:
// - get_time(): the wall clock as seconds since the epoch, for the engine and the store. A
//   loop reads it once per pass and hands it down as `now`; the functions it calls take `now`
//   and never read a clock themselves, so tests pass any instant.
// - current_time(): the service framework's wall clock (logins, heartbeats, the session
//   cache), which ZANVIL_SERVICE_TESTING lets a test set. Only the framework's entry points
//   read it; what they call takes `now` as well.
// - std::chrono::steady_clock: for waits, time-outs and measured durations, never for a time
//   that is stored or compared with a stored one. Code whose behaviour depends on how much
//   time passed (the connection pool's ageing, the retention pass's duration) takes the clock
//   as a parameter, so tests move it instead of sleeping.
namespace zv::utils {

using Duration = std::chrono::nanoseconds;
using Clock = std::chrono::system_clock;

// Parses a text duration: one or more spans of an unsigned number and a unit ("30 days",
// "1h 30m", "1h30m"); the duration is their sum. The error messages name the offending byte
// offset or unit.
Result<Duration> parse_duration_str(std::string_view text);

// Reads a JSON string holding a text duration (configuration files).
json::ReadResult<Duration> read_duration(const json::Json& value);

// Writes a duration as text that parse_duration_str reads back ("90s", "1500ms", "0s").
std::string format_duration(Duration duration);

// Seconds as a float, with nanosecond resolution.
double to_seconds(Duration duration);

// Seconds since the Unix epoch (whole seconds plus nanoseconds / 10^9). An instant before the
// epoch stops the process.
double time_to_epoch_seconds(Clock::time_point instant);

// The wall clock as seconds since the epoch.
double get_time();

// The current wall-clock instant; with ZANVIL_SERVICE_TESTING set, the test override, else
// one second after the epoch.
Clock::time_point current_time();
void set_current_time_override(std::optional<Clock::time_point> instant);

// The largest value duration_jitter produces before conversion: no cap in practice.
inline constexpr double MAX_SLEEP = std::numeric_limits<double>::infinity();

// base + a uniform random extra in [0, jitter], as a duration (clamped at zero and at the
// largest duration). A negative or NaN jitter counts as none; a NaN base as MAX_SLEEP.
Duration duration_jitter(double base_seconds, double jitter_seconds);
Duration duration_jitter(Duration base, Duration jitter);

// Sleeps the calling thread for duration_jitter(base, jitter).
void sleep_jitter(double base_seconds, double jitter_seconds);
void sleep_jitter(Duration base, Duration jitter);

}  // namespace zv::utils
