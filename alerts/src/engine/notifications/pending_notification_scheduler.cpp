#include "alerts/src/engine/notifications/pending_notification_scheduler.hpp"

#include <algorithm>
#include <random>

#include "service/src/database/bind_values.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/database_errors.hpp"
#include "utils/src/log.hpp"
#include "utils/src/random_helpers.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

namespace zanvil::alerts {
namespace {

constexpr std::string_view kTarget =
    "zanvil_alerts::implementation::pending_notification_scheduler";

// Eligible when last_tried_at + min(errors * seconds per error, cap) * scale < time. A row never
// tried (last_tried_at 0.0) is therefore eligible at once.
const std::string kEligibleRows =
    "SELECT universes.name, pending_notification_targets.target_id, "
    "pending_notification_targets.notification_id FROM universes "
    "INNER JOIN projects ON universes.id = projects.universe_id "
    "INNER JOIN targets ON targets.project_id = projects.id "
    "INNER JOIN pending_notification_targets ON pending_notification_targets.target_id = "
    "targets.id "
    "WHERE pending_notification_targets.last_tried_at + "
    "min((pending_notification_targets.transient_error_count + "
    "pending_notification_targets.permanent_error_count) * ?, ?) * "
    "pending_notification_targets.scheduling_scale_factor < ? "
    "ORDER BY universes.id, random()";

constexpr double kMinScaleFactor = 0.5;
constexpr double kMaxScaleFactor = 1.0;

std::mt19937_64& thread_generator() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return generator;
}

// The rows come grouped by universe in random order: the first row of each group that is not
// in flight represents its universe.
std::vector<ScheduledPendingNotificationTarget> one_per_universe(
    SQLite::Statement& rows, const ScheduledPendingNotificationTargetSet& already_scheduled) {
  std::vector<ScheduledPendingNotificationTarget> batch;
  std::string current_universe;
  bool universe_done = false;
  bool first_row = true;
  while (rows.executeStep()) {
    std::string universe = rows.getColumn(0).getString();
    if (first_row || universe != current_universe) {
      current_universe = std::move(universe);
      universe_done = false;
      first_row = false;
    }
    if (universe_done) {
      continue;
    }
    ScheduledPendingNotificationTarget row{.target_id = rows.getColumn(1).getString(),
                                           .notification_id = rows.getColumn(2).getInt64()};
    if (!already_scheduled.contains(row)) {
      batch.push_back(std::move(row));
      universe_done = true;
    }
  }
  return batch;
}

}  // namespace

std::size_t ScheduledPendingNotificationTargetHash::operator()(
    const ScheduledPendingNotificationTarget& row) const {
  const std::size_t target = std::hash<std::string>{}(row.target_id);
  const std::size_t notification = std::hash<std::int64_t>{}(row.notification_id);
  return target ^ (notification + 0x9e3779b97f4a7c15ULL + (target << 6) + (target >> 2));
}

zv::Result<std::vector<ScheduledPendingNotificationTarget>> PendingNotificationScheduler::get_batch(
    SQLite::Database& conn, double time,
    const ScheduledPendingNotificationTargetSet& already_scheduled, std::size_t high_watermark,
    std::size_t max_scheduled) {
  if (already_scheduled.size() >= high_watermark) {
    zv::log::debug(kTarget,
                   "PendingNotificationScheduler high watermark hit. already_scheduled.len()={}, "
                   "high_watermark={}",
                   already_scheduled.size(), high_watermark);
    return std::vector<ScheduledPendingNotificationTarget>{};
  }
  auto batch = ZV_TRY(zv::service::catch_sqlite([&] {
    zv::service::CachedStatement select(conn, kEligibleRows);
    zv::service::bind_values(*select, kSecondsPerError, kMaxBackoffSeconds, time);
    return one_per_universe(*select, already_scheduled);
  }));
  std::shuffle(batch.begin(), batch.end(), thread_generator());
  const std::size_t remaining =
      max_scheduled > already_scheduled.size() ? max_scheduled - already_scheduled.size() : 0;
  if (batch.size() > remaining) {
    batch.resize(remaining);
  }
  return batch;
}

double gen_notification_scale_factor() {
  return zv::utils::random_helpers::uniform_inclusive(kMinScaleFactor, kMaxScaleFactor);
}

}  // namespace zanvil::alerts
