#include "tools/fake_ombrexd/src/fault_settings.hpp"

#include <array>
#include <cmath>
#include <string_view>

#include "utils/src/time_helpers.hpp"

namespace zv::fake_ombrexd {
namespace {

using json::Json;

constexpr std::array<std::string_view, 2> kModeNames = {"error_object", "http_500"};

json::ReadResult<double> read_failure_rate(const Json& value) {
  const double rate = ZV_TRY(json::read_f64(value));
  if (!std::isfinite(rate) || rate < 0 || rate > 1) {
    return std::unexpected(json::invalid_value(value, "a fraction from 0 to 1"));
  }
  return rate;
}

}  // namespace

json::ReadResult<FaultSettings> FaultSettings::read(const Json& value) {
  const auto object = ZV_TRY(json::ObjectReader::of(value, "struct FaultSettings"));
  const auto delay = ZV_TRY(object.optional("delay", utils::read_duration));
  const auto rate = ZV_TRY(object.optional("failure_rate", read_failure_rate));
  const auto mode = ZV_TRY(object.optional(
      "failure_mode", [](const Json& name) { return json::read_variant(name, kModeNames); }));
  const auto hold = ZV_TRY(object.optional("hold", json::read_bool));
  FaultSettings settings;
  if (delay) {
    settings.delay = std::chrono::duration_cast<std::chrono::milliseconds>(*delay);
  }
  settings.failure_rate = rate.value_or(0);
  settings.failure_mode = mode.value_or(0) == 0 ? FailureMode::ErrorObject : FailureMode::Http500;
  settings.hold = hold.value_or(false);
  return settings;
}

client::OrderedJson FaultSettings::to_json() const {
  client::OrderedJson out;
  out["delay"] = utils::format_duration(delay);
  out["failure_rate"] = failure_rate;
  out["failure_mode"] = kModeNames[static_cast<std::size_t>(failure_mode)];
  out["hold"] = hold;
  return out;
}

}  // namespace zv::fake_ombrexd
