#include "alerts/src/engine/evaluation/alert_scheduler.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string_view>
#include <utility>

#include "alerts/src/store/bound_id_list.hpp"
#include "service/src/database/bind_values.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/database_errors.hpp"
#include "utils/src/log.hpp"
#include "utils/src/random_helpers.hpp"
#include "utils/src/time_helpers.hpp"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

namespace zanvil::alerts {
namespace {

constexpr std::string_view kLogTarget = "zanvil_alerts::implementation::alert_scheduler";

// The in-flight ids are one bound list (bound_id_list.hpp): SQLite turns it into a temporary
// index once per run, and the statement text, prepared once per connection, never changes.
// The loops are pinned universes -> projects -> alerts (CROSS JOIN is SQLite's inner join
// with a fixed loop order): the outer loop then already yields the universe order, only each
// universe's due alerts are sorted by random(), and the alerts are read from a covering index
// by project instead of being looked up one by one.
const std::string kBatchQuery = fmt::format(
    "SELECT universes.name, alerts.id FROM universes "
    "CROSS JOIN projects ON universes.id = projects.universe_id "
    "CROSS JOIN alerts ON projects.id = alerts.project_id "
    "WHERE {} AND alerts.id NOT IN ({}) AND alerts.enabled = true "
    "ORDER BY universes.id, random()",
    kDueCondition, kBoundIdListRows);

std::mt19937_64& thread_generator() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return generator;
}

}  // namespace

zv::Result<AlertScheduler> AlertScheduler::create(AlertSchedulerConfig config) {
  ZV_TRY(config.validate());
  return AlertScheduler(std::move(config));
}

zv::Result<std::vector<SchedulerQueryResult>> AlertScheduler::due_alerts_one_per_universe(
    SQLite::Database& conn, const std::unordered_set<std::string>& already_scheduled,
    double now) const {
  return zv::service::catch_sqlite([&] {
    zv::service::CachedStatement query(conn, kBatchQuery);
    const double jitter = config_.jitter_multiplier;
    zv::service::bind_values(*query, config_.max_linear_backoff_iters,
                             zv::utils::to_seconds(config_.max_evaluation_interval), jitter, jitter,
                             now, bound_id_list(already_scheduled));
    // Rows come grouped by universe in random order within each group, so the first row of a
    // group is a random due alert of that universe; the rest are stepped over unread.
    std::vector<SchedulerQueryResult> picked;
    while (query->executeStep()) {
      const SQLite::Column column = query->getColumn(0);
      const std::string_view universe(column.getText(), column.getBytes());
      if (!picked.empty() && picked.back().universe == universe) {
        continue;
      }
      picked.push_back({std::string(universe), query->getColumn(1).getString()});
    }
    return picked;
  });
}

zv::Result<std::vector<std::string>> AlertScheduler::get_alert_batch(
    SQLite::Database& conn, const std::unordered_set<std::string>& already_scheduled,
    double now) const {
  if (already_scheduled.size() >= config_.high_watermark) {
    zv::log::debug(kLogTarget,
                   "AlertScheduler high watermark hit. already_scheduled.len()={}, "
                   "high_watermark={}",
                   already_scheduled.size(), config_.high_watermark);
    return std::vector<std::string>{};
  }
  auto picked = ZV_TRY(due_alerts_one_per_universe(conn, already_scheduled, now));
  std::vector<std::string> batch;
  batch.reserve(picked.size());
  for (SchedulerQueryResult& row : picked) {
    batch.push_back(std::move(row.id));
  }
  std::ranges::shuffle(batch, thread_generator());
  std::erase_if(batch, [&](const std::string& id) { return already_scheduled.contains(id); });
  const std::size_t room = config_.max_scheduled > already_scheduled.size()
                               ? config_.max_scheduled - already_scheduled.size()
                               : 0;
  if (batch.size() > room) {
    batch.resize(room);
  }
  return batch;
}

double gen_scale_factor() {
  return zv::utils::random_helpers::uniform_inclusive(0.25, 0.75);
}

}  // namespace zanvil::alerts
