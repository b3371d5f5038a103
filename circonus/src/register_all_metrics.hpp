#pragma once

#include <span>

#include "circonus/src/metrics_registry.hpp"
#include "circonus/src/registered_metric.hpp"

namespace zv::circonus {

// Puts every linked group (see MetricsRegistrar) into METRICS_REGISTRY. Idempotent: the
// first call in the process does the work, later calls return at once. Start-up calls it
// before the reporter starts, whether or not metrics are sent.
void register_all_metrics();

// The work of register_all_metrics(); running it twice is a duplicate registration.
void register_all_metrics_once();

// Inserts `records` into `registry` in order (a duplicate key stops the process), then logs
// their keys at info level.
void register_metrics(MetricsRegistry& registry, std::span<const RegisteredMetric> records);

}  // namespace zv::circonus
