/*
 * Builds the PostgreSQL-backed Store: it creates one instance of each PostgreSQL store class over
 * the same pool, packs them into Store::Parts, and wraps those parts in a Store.
 */
#include "alerts/src/store/postgresql/postgresql_store.hpp"

#include <utility>

#include "alerts/src/store/postgresql/postgresql_alert_definition_store.hpp"
#include "alerts/src/store/postgresql/postgresql_alert_schedule_store.hpp"
#include "alerts/src/store/postgresql/postgresql_evaluation_store.hpp"
#include "alerts/src/store/postgresql/postgresql_history_store.hpp"
#include "alerts/src/store/postgresql/postgresql_loop_backlog_store.hpp"
#include "alerts/src/store/postgresql/postgresql_notification_store.hpp"
#include "alerts/src/store/postgresql/postgresql_retention_store.hpp"
#include "alerts/src/store/postgresql/postgresql_target_definition_store.hpp"

namespace zanvil::alerts::store::postgresql {

Store::Parts postgresql_store_parts(std::shared_ptr<zv::service::postgresql::PgPool> pool) {
  // Each part keeps its own copy of the shared_ptr, so the pool lives as long as any part does.
  // Designated initializers run in the written order, which is why only the last member may take
  // `pool` by move: every earlier copy has already been made.
  return Store::Parts{
      .alert_definitions = std::make_shared<PostgresqlAlertDefinitionStore>(pool),
      .target_definitions = std::make_shared<PostgresqlTargetDefinitionStore>(pool),
      .alert_schedule = std::make_shared<PostgresqlAlertScheduleStore>(pool),
      .evaluations = std::make_shared<PostgresqlEvaluationStore>(pool),
      .notifications = std::make_shared<PostgresqlNotificationStore>(pool),
      .history = std::make_shared<PostgresqlHistoryStore>(pool),
      .retention = std::make_shared<PostgresqlRetentionStore>(pool),
      .backlog = std::make_shared<PostgresqlLoopBacklogStore>(std::move(pool)),
  };
}

Store open_postgresql_store(std::shared_ptr<zv::service::postgresql::PgPool> pool) {
  // `pool` is moved straight through, and no connection is taken here.
  return Store(postgresql_store_parts(std::move(pool)));
}

}  // namespace zanvil::alerts::store::postgresql
