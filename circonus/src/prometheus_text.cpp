/*
 * Renders the registry's two-level JSON (groups holding metrics) as Prometheus text. Each metric
 * gets a sanitised name built from its group and key, and becomes a typed sample only when it
 * holds a counter or gauge value. The samples are collected in a std::map, so the text comes out
 * sorted by that name.
 */
#include "circonus/src/prometheus_text.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace zv::circonus {
namespace {

// Every byte outside [A-Za-z0-9] becomes '_', so group "http-in" and counter "total" give
// "http_in_total".
std::string metric_name(const std::string& group, const std::string& counter) {
  std::string name = group + "_" + counter;
  for (char& c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
      c = '_';
    }
  }
  // front() always exists, because the name holds at least the joining '_'.
  if (std::isdigit(static_cast<unsigned char>(name.front())) != 0) {
    name.insert(0, "_");
  }
  return name;
}

// A counter is an unsigned integer in the registry's JSON, a gauge a float; a gauge without
// a value yet (null) has no sample.
std::optional<std::string> sample_text(const std::string& name,
                                       const nlohmann::ordered_json& value) {
  if (value.is_number_unsigned()) {
    return fmt::format("# TYPE {0} counter\n{0} {1}\n", name, value.get<std::uint64_t>());
  }
  if (value.is_number_float()) {
    return fmt::format("# TYPE {0} gauge\n{0} {1}\n", name, value.get<double>());
  }
  return std::nullopt;
}

}  // namespace

std::string prometheus_text(const nlohmann::ordered_json& registry) {
  std::map<std::string, std::string> samples;
  for (const auto& [group, metrics] : registry.items()) {
    for (const auto& [metric, value] : metrics.items()) {
      const std::string name = metric_name(group, metric);
      if (auto sample = sample_text(name, value)) {
        // If two metrics sanitise to the same name, emplace keeps the first sample and drops the
        // later ones.
        samples.emplace(name, std::move(*sample));
      }
    }
  }
  std::string text;
  for (const auto& [name, sample] : samples) {
    text += sample;
  }
  return text;
}

// Only to_json runs inside read(); the text is then built from the copy it returns.
std::string prometheus_text_of_registry() {
  return prometheus_text(
      METRICS_REGISTRY().read([](const MetricsRegistry& registry) { return registry.to_json(); }));
}

}  // namespace zv::circonus
