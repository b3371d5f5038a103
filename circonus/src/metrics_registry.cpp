/*
 * Keeps the registered metrics groups by key, writes them all as one JSON object, and creates the
 * process-wide locked registry.
 */
#include "circonus/src/metrics_registry.hpp"

#include <string>

#include "utils/src/error.hpp"

#include <fmt/format.h>

namespace zv::circonus {

void MetricsRegistry::insert(const RegisteredMetric& registration) {
  // try_emplace keeps an existing entry for the key and returns false, so a second registration
  // under that key reaches fatal instead of replacing the first.
  if (!entries_.try_emplace(registration.key, registration.value).second) {
    fatal(fmt::format("Duplicate metrics registration for key {}", registration.key));
  }
}

nlohmann::ordered_json MetricsRegistry::to_json() const {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [key, entry] : entries_) {
    object[std::string(key)] = entry.to_json();
  }
  return object;
}

LockedMetricsRegistry& METRICS_REGISTRY() {
  // Never destroyed: the detached reporter thread may read it while the process exits.
  static LockedMetricsRegistry* registry = new LockedMetricsRegistry();
  return *registry;
}

}  // namespace zv::circonus
