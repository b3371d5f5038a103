#pragma once

#include "circonus/src/metrics_group.hpp"

#include <nlohmann/json.hpp>

namespace zv::circonus {

// MetricsRegistryEntry: a registered group seen only through its serialisation: a reference
// to the group's static record and the function that writes that group type as JSON.
class MetricsRegistryEntry {
 public:
  template <MetricsGroup Group>
  explicit MetricsRegistryEntry(const Group& group)
      : group_(&group), serialize_([](const void* erased) {
          return serialize_group(*static_cast<const Group*>(erased));
        }) {}

  nlohmann::ordered_json to_json() const { return serialize_(group_); }

 private:
  const void* group_;
  nlohmann::ordered_json (*serialize_)(const void*);
};

}  // namespace zv::circonus
