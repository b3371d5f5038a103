/*
 * Gathers the registrars' records and inserts them into the process-wide registry under its write
 * lock. A std::call_once makes the insertion run at most once per process.
 */
#include "circonus/src/register_all_metrics.hpp"

#include <mutex>
#include <string>

#include "utils/src/log.hpp"

namespace zv::circonus {
namespace {
constexpr std::string_view kLogTarget = "zv_circonus";
}  // namespace

void register_all_metrics() {
  static std::once_flag once;
  std::call_once(once, register_all_metrics_once);
}

void register_all_metrics_once() {
  const std::vector<RegisteredMetric> records = MetricsRegistrar::linked_records();
  METRICS_REGISTRY().write([&](MetricsRegistry& registry) { register_metrics(registry, records); });
}

void register_metrics(MetricsRegistry& registry, std::span<const RegisteredMetric> records) {
  // The keys are joined by single spaces; with no records the string stays empty and the log line
  // ends after the colon.
  std::string keys;
  for (const RegisteredMetric& record : records) {
    registry.insert(record);
    if (!keys.empty()) {
      keys += ' ';
    }
    keys += record.key;
  }
  log::info(kLogTarget, "Registered the following metrics keys: {}", keys);
}

}  // namespace zv::circonus
