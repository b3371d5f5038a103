/*
 * Reads and writes the fault-injection settings as JSON. read checks each optional member with its
 * own reader and fills a default for any member that is absent; to_json writes all five members
 * back, with the mode as its name and down_for in seconds. Reading stops at the first member that
 * fails and returns its error, before any settings are built.
 */
#include "tools/fake_ombrexd/src/fault_settings.hpp"

#include <array>
#include <cmath>
#include <string_view>

#include "utils/src/time_helpers.hpp"

namespace zv::fake_ombrexd {
namespace {

using json::Json;

// to_json indexes this array by FailureMode, and read casts the index it gets straight to
// FailureMode, so the names must stay in the enum's order.
constexpr std::array<std::string_view, 3> kModeNames = {"error_object", "http_500", "garbage"};

json::ReadResult<double> read_failure_rate(const Json& value) {
  const double rate = ZV_TRY(json::read_f64(value));
  if (!std::isfinite(rate) || rate < 0 || rate > 1) {
    return std::unexpected(json::invalid_value(value, "a fraction from 0 to 1"));
  }
  return rate;
}

json::ReadResult<std::chrono::milliseconds> read_down_for(const Json& value) {
  const double seconds = ZV_TRY(json::read_f64(value));
  // A day at most: an outage longer than any test is a typing error.
  if (!std::isfinite(seconds) || seconds < 0 || seconds > 86400) {
    return std::unexpected(json::invalid_value(value, "a number of seconds from 0 to 86400"));
  }
  // Seconds become whole milliseconds by rounding: 1.5 gives 1500, and 0.0004 gives 0.
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000)));
}

}  // namespace

json::ReadResult<FaultSettings> FaultSettings::read(const Json& value) {
  const auto object = ZV_TRY(json::ObjectReader::of(value, "struct FaultSettings"));
  const auto delay = ZV_TRY(object.optional("delay", utils::read_duration));
  const auto rate = ZV_TRY(object.optional("failure_rate", read_failure_rate));
  const auto mode = ZV_TRY(object.optional(
      "failure_mode", [](const Json& name) { return json::read_variant(name, kModeNames); }));
  const auto hold = ZV_TRY(object.optional("hold", json::read_bool));
  const auto down_for = ZV_TRY(object.optional("down_for", read_down_for));
  FaultSettings settings;
  if (delay) {
    // duration_cast truncates anything finer than a millisecond.
    settings.delay = std::chrono::duration_cast<std::chrono::milliseconds>(*delay);
  }
  settings.failure_rate = rate.value_or(0);
  settings.failure_mode = static_cast<FailureMode>(mode.value_or(0));
  settings.hold = hold.value_or(false);
  settings.down_for = down_for.value_or(std::chrono::milliseconds(0));
  return settings;
}

client::OrderedJson FaultSettings::to_json() const {
  client::OrderedJson out;
  out["delay"] = utils::format_duration(delay);
  out["failure_rate"] = failure_rate;
  out["failure_mode"] = kModeNames[static_cast<std::size_t>(failure_mode)];
  out["hold"] = hold;
  // Converts milliseconds back to seconds, the unit read expects, so 1500 is written as 1.5.
  out["down_for"] = static_cast<double>(down_for.count()) / 1000;
  return out;
}

}  // namespace zv::fake_ombrexd
