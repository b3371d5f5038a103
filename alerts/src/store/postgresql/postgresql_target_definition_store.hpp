/*
 * Declares the PostgreSQL TargetDefinitionStore: a final class holding only a shared connection
 * pool, with const overrides that create, list, read, update and delete targets. Create takes
 * universe and project names and returns the new id. Every other method takes an OmbrexScope and
 * treats targets outside that universe and project as not found.
 */
#pragma once

#include <memory>

#include "alerts/src/store/target_definition_store.hpp"
#include "service/src/database/postgresql/pg_pool.hpp"

namespace zanvil::alerts::store::postgresql {

// PostgresqlTargetDefinitionStore: the targets in PostgreSQL: `targets` with their
// `workflow1_target_configurations` row, in the `universes` and `projects` they belong to.
class PostgresqlTargetDefinitionStore final : public TargetDefinitionStore {
 public:
  explicit PostgresqlTargetDefinitionStore(std::shared_ptr<zv::service::postgresql::PgPool> pool)
      : pool_(std::move(pool)) {}

  zv::Result<std::string> create_target(std::string_view universe, std::string_view project,
                                        const TargetWrite& write) const override;
  zv::Result<std::vector<StoredTarget>> list_targets(const zv::client::OmbrexScope& scope,
                                                     std::string_view after_id,
                                                     std::uint32_t limit) const override;
  zv::Result<StoredTarget> read_target(const zv::client::OmbrexScope& scope,
                                       std::string_view target_id) const override;
  zv::Result<void> update_target(const zv::client::OmbrexScope& scope, std::string_view target_id,
                                 const TargetWrite& write) const override;
  zv::Result<void> delete_target(const zv::client::OmbrexScope& scope,
                                 std::string_view target_id) const override;

 private:
  // Shared with the other PostgreSQL stores built over the same pool.
  std::shared_ptr<zv::service::postgresql::PgPool> pool_;
};

}  // namespace zanvil::alerts::store::postgresql
