#pragma once

#include <string>
#include <vector>

#include "circonus/src/gauge_metric.hpp"

#include <nlohmann/json.hpp>

namespace zanvil::alerts {

// WatchedLoop: one running loop as the health report sees it: the gauge its passes mark, the
// longest time it may go without a completed pass, and when its first pass is due (a loop is
// judged only from then on). The overdue and backlog gauges are absent for loops without them.
struct WatchedLoop {
  std::string name;
  double limit_seconds = 0;
  double first_pass_due = 0;  // epoch seconds
  const zv::circonus::SinceGauge* last_pass = nullptr;
  const zv::circonus::GaugeMetric* overdue_seconds = nullptr;
  const zv::circonus::GaugeMetric* backlog = nullptr;
};

// HealthReport: whether every watched loop passed within its limit, and the body that says so
// loop by loop.
struct HealthReport {
  bool healthy = true;
  nlohmann::ordered_json body;
};

// LoopHealth: the running loops of the engine, judged from the gauges their passes mark. A
// loop switched off is not watched at all. Read-only once built; reports from any thread.
class LoopHealth {
 public:
  LoopHealth() = default;
  explicit LoopHealth(std::vector<WatchedLoop> loops) : loops_(std::move(loops)) {}

  // The report at `now` (epoch seconds): a loop fails when more than its limit has passed
  // since its last completed pass, or since its first pass fell due when it has none yet.
  HealthReport report(double now) const;

 private:
  std::vector<WatchedLoop> loops_;
};

}  // namespace zanvil::alerts
