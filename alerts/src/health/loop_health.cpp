/*
 * Builds the health report by judging each watched loop against its limit and rendering one JSON
 * object per loop, alongside the overall verdict and the names of the failing loops.
 */
#include "alerts/src/health/loop_health.hpp"

#include <optional>

namespace zanvil::alerts {
namespace {

// `last_pass` is dereferenced unconditionally, so every watched loop must have it set; the other
// two gauges may be null.
bool passed_in_time(const WatchedLoop& loop, double now) {
  // With no pass yet the clock starts at first_pass_due: limit 60, due 1000 and now 1061 give 61 >
  // 60, so the loop fails.
  const double since = loop.last_pass->moment().value_or(loop.first_pass_due);
  return now - since <= loop.limit_seconds;
}

nlohmann::ordered_json optional_json(std::optional<double> value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json loop_json(const WatchedLoop& loop, bool healthy, double now) {
  auto out = nlohmann::ordered_json::object();
  out["healthy"] = healthy;
  out["last_pass"] = optional_json(loop.last_pass->moment());
  out["seconds_since_last_pass"] = optional_json(loop.last_pass->seconds_since(now));
  out["limit_seconds"] = loop.limit_seconds;
  // Optional gauges appear only when set, so loops without them omit the key rather than report
  // null.
  if (loop.overdue_seconds != nullptr) {
    out["overdue_seconds"] = loop.overdue_seconds->get();
  }
  if (loop.backlog != nullptr) {
    out["backlog"] = loop.backlog->get();
  }
  return out;
}

}  // namespace

HealthReport LoopHealth::report(double now) const {
  HealthReport report;
  auto failing = nlohmann::ordered_json::array();
  auto loops = nlohmann::ordered_json::object();
  for (const WatchedLoop& loop : loops_) {
    const bool healthy = passed_in_time(loop, now);
    if (!healthy) {
      report.healthy = false;
      failing.push_back(loop.name);
    }
    loops[loop.name] = loop_json(loop, healthy, now);
  }
  report.body["healthy"] = report.healthy;
  report.body["failing"] = std::move(failing);
  report.body["loops"] = std::move(loops);
  return report;
}

}  // namespace zanvil::alerts
