/*
 * Reads the generator's settings from a JSON object. It starts from the struct's defaults and
 * overwrites each member whose key is present, each through a reader that checks its range. The
 * first member that fails ends reading with its error. The memory range is checked only after
 * every member is read, so when one side is absent the given value is compared with the default.
 */
#include "tools/fake_ombrexd/src/generator_settings.hpp"

#include <chrono>
#include <cmath>
#include <utility>

#include "tools/fake_ombrexd/src/crash_table.hpp"
#include "utils/src/time_helpers.hpp"

namespace zv::fake_ombrexd {
namespace {

using json::Json;
using json::ObjectReader;
using json::ReadResult;

ReadResult<double> read_rate(const Json& value) {
  const double rate = ZV_TRY(json::read_f64(value));
  // There is no upper bound: any finite rate of zero or more passes.
  if (!std::isfinite(rate) || rate < 0) {
    return std::unexpected(json::invalid_value(value, "a rate of records per second, at least 0"));
  }
  return rate;
}

ReadResult<std::uint32_t> read_positive_count(const Json& value) {
  const std::uint32_t count = ZV_TRY(json::read_u32(value));
  if (count == 0) {
    return std::unexpected(json::invalid_value(value, "a count of at least 1"));
  }
  return count;
}

ReadResult<std::vector<std::string>> read_names(const Json& value) {
  auto names = ZV_TRY(json::read_array(value, json::read_string));
  if (names.empty()) {
    // An empty list is refused with a length error, so a default list remains only when the key is
    // absent.
    return std::unexpected(json::invalid_length(0, "at least one name"));
  }
  return names;
}

ReadResult<std::uint64_t> read_seconds(const Json& value) {
  const utils::Duration duration = ZV_TRY(utils::read_duration(value));
  // duration_cast truncates toward zero, so a duration of 1.5 seconds becomes 1.
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

ReadResult<BurstSettings> read_burst(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct BurstSettings"));
  // All four burst members are required; a burst missing any of them fails the whole read.
  auto error_type = ZV_TRY(object.required("error_type", json::read_string));
  const TimeExpression start = ZV_TRY(object.required("start", read_time_expression));
  const std::uint64_t duration = ZV_TRY(object.required("duration", read_seconds));
  const double rate = ZV_TRY(object.required("rate", read_rate));
  return BurstSettings{
      .error_type = std::move(error_type), .start = start, .duration = duration, .rate = rate};
}

// Reads `key` into `target` when present; the defaults stay otherwise.
template <class T, class F>
ReadResult<void> read_into(const ObjectReader& object, std::string_view key, F&& read, T& target) {
  // An error from the reader returns at once; an absent key leaves target at its default.
  auto value = ZV_TRY(object.optional(key, std::forward<F>(read)));
  if (value) {
    target = std::move(*value);
  }
  return {};
}

ReadResult<void> check_memory_range(const GeneratorSettings& settings, const Json& value) {
  // Also keeps memory_max below kUnsetInt. The error is reported under memory_max even when
  // memory_min is the value out of order: a memory_min of 8 GiB with the default memory_max of 4
  // GiB fails.
  if (settings.memory_min > settings.memory_max || settings.memory_max >= kUnsetInt) {
    return std::unexpected(
        json::invalid_value(value, "memory_min at most memory_max, both below 2^64-1")
            .within_key("memory_max"));
  }
  return {};
}

}  // namespace

ReadResult<GeneratorSettings> GeneratorSettings::read(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct GeneratorSettings"));
  GeneratorSettings settings;
  ZV_TRY(read_into(object, "seed", json::read_u64, settings.seed));
  ZV_TRY(read_into(object, "start", read_time_expression, settings.start));
  ZV_TRY(read_into(object, "end", read_time_expression, settings.end));
  ZV_TRY(read_into(object, "rate", read_rate, settings.rate));
  ZV_TRY(read_into(object, "trickle_rate", read_rate, settings.trickle_rate));
  ZV_TRY(read_into(object, "error_types", read_names, settings.error_types));
  ZV_TRY(read_into(object, "applications", read_names, settings.applications));
  ZV_TRY(read_into(object, "versions", read_names, settings.versions));
  ZV_TRY(read_into(object, "hosts", read_positive_count, settings.hosts));
  ZV_TRY(read_into(object, "fingerprints_per_error_type", read_positive_count,
                   settings.fingerprints_per_error_type));
  ZV_TRY(read_into(object, "memory_min", json::read_u64, settings.memory_min));
  ZV_TRY(read_into(object, "memory_max", json::read_u64, settings.memory_max));
  ZV_TRY(read_into(object, "bursts", json::array_of(read_burst), settings.bursts));
  // Assigned without read_into because the optional itself is the member, so an absent key leaves
  // nullopt.
  settings.projects = ZV_TRY(object.optional("projects", json::array_of(json::read_string)));
  ZV_TRY(check_memory_range(settings, value));
  return settings;
}

}  // namespace zv::fake_ombrexd
