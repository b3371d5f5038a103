/*
 * Declares the PostgreSQL store of alert definitions. Its only state is a shared connection pool,
 * and every method borrows a connection or a transaction from that pool.
 */
#pragma once

#include <memory>

#include "alerts/src/store/alert_definition_store.hpp"
#include "service/src/database/postgresql/pg_pool.hpp"

namespace zanvil::alerts::store::postgresql {

// PostgresqlAlertDefinitionStore: the alert definitions in PostgreSQL: `alerts` with their
// `alert_triggers` and `alert_targets`, in the `universes` and `projects` they belong to.
class PostgresqlAlertDefinitionStore final : public AlertDefinitionStore {
 public:
  // Takes shared ownership of the pool, so the pool lives at least as long as any store built on
  // it.
  explicit PostgresqlAlertDefinitionStore(std::shared_ptr<zv::service::postgresql::PgPool> pool)
      : pool_(std::move(pool)) {}

  zv::Result<MaterializedAlert> create_alert(std::string_view universe, std::string_view project,
                                             const AlertDefinitionWrite& write) const override;
  zv::Result<void> check_new_alert(std::string_view universe, std::string_view project,
                                   const AlertDefinitionWrite& write) const override;
  zv::Result<MaterializedAlert> update_alert(const zv::client::OmbrexScope& scope,
                                             std::string_view alert_id,
                                             const AlertDefinitionWrite& write) const override;
  zv::Result<MaterializedAlert> materialize_alert(const zv::client::OmbrexScope& scope,
                                                  std::string_view alert_id) const override;
  zv::Result<MaterializedAlert> materialize_alert_noauth(std::string_view alert_id) const override;
  zv::Result<std::vector<AlertListItem>> list_alerts(const zv::client::OmbrexScope& scope,
                                                     std::string_view after_id,
                                                     std::uint32_t limit) const override;
  zv::Result<void> delete_alert(const zv::client::OmbrexScope& scope,
                                std::string_view alert_id) const override;

 private:
  // Every method is const and still writes, since all state lives in the database behind this pool
  // and none in the store itself.
  std::shared_ptr<zv::service::postgresql::PgPool> pool_;
};

}  // namespace zanvil::alerts::store::postgresql
