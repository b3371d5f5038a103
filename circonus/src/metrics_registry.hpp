#pragma once

#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "circonus/src/metrics_registry_entry.hpp"
#include "circonus/src/registered_metric.hpp"

#include <nlohmann/json.hpp>

namespace zv::circonus {

// MetricsRegistry: every registered group by registry key. It serialises as one JSON object,
// key -> the group's object, in the hash map's order (consumers must not rely on it). Keys
// view the registrations' static text.
class MetricsRegistry {
 public:
  // Adds a group; a key that is already present is a programming error and stops the
  // process.
  void insert(const RegisteredMetric& registration);

  nlohmann::ordered_json to_json() const;

  const std::unordered_map<std::string_view, MetricsRegistryEntry>& entries() const {
    return entries_;
  }

 private:
  std::unordered_map<std::string_view, MetricsRegistryEntry> entries_;
};

// LockedMetricsRegistry: a MetricsRegistry behind a reader-writer lock: written once, at
// registration, and read by every report.
class LockedMetricsRegistry {
 public:
  // Runs `action` with the registry under the shared lock and returns its result.
  template <class Action>
  decltype(auto) read(Action&& action) const {
    std::shared_lock lock(mutex_);
    return std::forward<Action>(action)(static_cast<const MetricsRegistry&>(registry_));
  }

  // Runs `action` with the registry under the exclusive lock and returns its result.
  template <class Action>
  decltype(auto) write(Action&& action) {
    std::unique_lock lock(mutex_);
    return std::forward<Action>(action)(registry_);
  }

 private:
  mutable std::shared_mutex mutex_;
  MetricsRegistry registry_;
};

// The process-wide registry, created empty on first use.
LockedMetricsRegistry& METRICS_REGISTRY();

}  // namespace zv::circonus
