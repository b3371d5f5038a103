/*
 * Builds the SQLite-backed Store by giving each of its eight interfaces its own object over one
 * shared connection pool.
 */
#include "alerts/src/store/sqlite/sqlite_store.hpp"

#include <utility>

#include "alerts/src/store/sqlite/sqlite_alert_definition_store.hpp"
#include "alerts/src/store/sqlite/sqlite_alert_schedule_store.hpp"
#include "alerts/src/store/sqlite/sqlite_evaluation_store.hpp"
#include "alerts/src/store/sqlite/sqlite_history_store.hpp"
#include "alerts/src/store/sqlite/sqlite_loop_backlog_store.hpp"
#include "alerts/src/store/sqlite/sqlite_notification_store.hpp"
#include "alerts/src/store/sqlite/sqlite_retention_store.hpp"
#include "alerts/src/store/sqlite/sqlite_target_definition_store.hpp"

namespace zanvil::alerts::store::sqlite {

Store open_sqlite_store(std::shared_ptr<const zv::service::DatabasePool> pool) {
  // The designated initializers run in order, so every part before the last copies `pool`, and
  // only the last part may move from it without leaving an earlier part with an empty pointer.
  return Store(Store::Parts{
      .alert_definitions = std::make_shared<SqliteAlertDefinitionStore>(pool),
      .target_definitions = std::make_shared<SqliteTargetDefinitionStore>(pool),
      .alert_schedule = std::make_shared<SqliteAlertScheduleStore>(pool),
      .evaluations = std::make_shared<SqliteEvaluationStore>(pool),
      .notifications = std::make_shared<SqliteNotificationStore>(pool),
      .history = std::make_shared<SqliteHistoryStore>(pool),
      .retention = std::make_shared<SqliteRetentionStore>(pool),
      .backlog = std::make_shared<SqliteLoopBacklogStore>(std::move(pool)),
  });
}

}  // namespace zanvil::alerts::store::sqlite
