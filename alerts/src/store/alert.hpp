#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

namespace zanvil::alerts::store {

// Alert: a row of `alerts`: one alert definition, its scheduling state (last evaluation,
// failures in a row, and the random factor that spreads evaluations over time) and whether it
// is firing (a trigger notification was created and no evaluation has found it quiet since).
struct Alert {
  static constexpr std::string_view kTable = "alerts";
  static constexpr std::array<std::string_view, 13> kColumns{"id",
                                                             "project_id",
                                                             "name",
                                                             "enabled",
                                                             "query",
                                                             "query_period",
                                                             "min_notification_interval",
                                                             "mute_until",
                                                             "last_evaluated",
                                                             "last_triggered_time",
                                                             "consecutive_failures",
                                                             "scheduling_scale_factor",
                                                             "firing"};

  std::string id;
  std::string project_id;
  std::string name;
  bool enabled = false;
  std::string query;  // the query request as JSON text
  double query_period = 0;
  double min_notification_interval = 0;
  double mute_until = 0;
  double last_evaluated = 0;
  double last_triggered_time = 0;
  std::int64_t consecutive_failures = 0;
  double scheduling_scale_factor = 0;
  bool firing = false;

  static auto tie(auto& row) {
    return std::tie(row.id, row.project_id, row.name, row.enabled, row.query, row.query_period,
                    row.min_notification_interval, row.mute_until, row.last_evaluated,
                    row.last_triggered_time, row.consecutive_failures, row.scheduling_scale_factor,
                    row.firing);
  }
  bool operator==(const Alert&) const = default;
};

}  // namespace zanvil::alerts::store
