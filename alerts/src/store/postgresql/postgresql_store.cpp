#include "alerts/src/store/postgresql/postgresql_store.hpp"

#include <string>
#include <utility>
#include <vector>

#include "alerts/src/store/postgresql/postgresql_alert_definition_store.hpp"
#include "alerts/src/store/postgresql/postgresql_alert_schedule_store.hpp"
#include "alerts/src/store/postgresql/postgresql_evaluation_store.hpp"
#include "alerts/src/store/postgresql/postgresql_loop_backlog_store.hpp"
#include "alerts/src/store/postgresql/postgresql_notification_store.hpp"
#include "alerts/src/store/postgresql/postgresql_retention_store.hpp"
#include "alerts/src/store/postgresql/postgresql_target_definition_store.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace zanvil::alerts::store::postgresql {

Store::Parts postgresql_store_parts(std::shared_ptr<zv::service::postgresql::PgPool> pool) {
  return Store::Parts{
      .alert_definitions = std::make_shared<PostgresqlAlertDefinitionStore>(pool),
      .target_definitions = std::make_shared<PostgresqlTargetDefinitionStore>(pool),
      .alert_schedule = std::make_shared<PostgresqlAlertScheduleStore>(pool),
      .evaluations = std::make_shared<PostgresqlEvaluationStore>(pool),
      .notifications = std::make_shared<PostgresqlNotificationStore>(pool),
      .retention = std::make_shared<PostgresqlRetentionStore>(pool),
      .backlog = std::make_shared<PostgresqlLoopBacklogStore>(std::move(pool)),
  };
}

zv::Result<Store> open_postgresql_store(std::shared_ptr<zv::service::postgresql::PgPool> pool) {
  Store::Parts parts = postgresql_store_parts(std::move(pool));
  std::vector<std::string_view> missing;
  const auto check = [&](const auto& part, std::string_view name) {
    if (!part) {
      missing.push_back(name);
    }
  };
  check(parts.alert_definitions, "alert definitions");
  check(parts.target_definitions, "target definitions");
  check(parts.alert_schedule, "the alert schedule");
  check(parts.evaluations, "evaluations");
  check(parts.notifications, "notifications");
  check(parts.history, "history");
  check(parts.retention, "retention");
  check(parts.backlog, "the loops' backlog");
  if (!missing.empty()) {
    return zv::fail(
        fmt::format("The PostgreSQL store does not hold {} yet", fmt::join(missing, ", ")));
  }
  return Store(std::move(parts));
}

}  // namespace zanvil::alerts::store::postgresql
