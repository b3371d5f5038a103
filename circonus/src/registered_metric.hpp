#pragma once

#include <string_view>
#include <vector>

#include "circonus/src/metrics_group.hpp"
#include "circonus/src/metrics_registry_entry.hpp"

namespace zv::circonus {

// RegisteredMetric: one group's registration record: its registry key and the group itself.
struct RegisteredMetric {
  std::string_view key;
  MetricsRegistryEntry value;
};

// MetricsRegistrar: appends one RegisteredMetric to the process-wide list when it is
// constructed, so that register_all_metrics() finds the group without anyone naming it.
//
// The rule: define the registrar as a namespace-scope object in the same .cpp file as the
// group's storage and its accessor function. Our libraries are static archives, and the
// linker only takes an object file out of an archive when something references it; a
// registrar alone in its own file would be dropped silently. Beside the accessor, it is linked
// exactly when the code that increments the group is, which is when the group matters.
class MetricsRegistrar {
 public:
  template <MetricsGroup Group>
  MetricsRegistrar(std::string_view key, const Group& group)
      : MetricsRegistrar(RegisteredMetric{key, MetricsRegistryEntry(group)}) {}

  explicit MetricsRegistrar(RegisteredMetric record);
  MetricsRegistrar(const MetricsRegistrar&) = delete;
  MetricsRegistrar& operator=(const MetricsRegistrar&) = delete;

  // Every record appended so far, in the order the registrars were constructed.
  static std::vector<RegisteredMetric> linked_records();

 private:
  RegisteredMetric record_;
  const MetricsRegistrar* next_ = nullptr;
};

}  // namespace zv::circonus
