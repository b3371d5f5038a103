/*
 * Declares the SQLite-backed TargetDefinitionStore. Targets live in the `targets` table, their
 * workflow in a `workflow1_target_configurations` row, and each target belongs to a row of
 * `projects` and `universes`. The object holds nothing but a shared pool of connections, so every
 * operation is const and draws its connections from that pool. Store::open hands such a pool to
 * the SQLite side for every database that is not PostgreSQL.
 */
#pragma once

#include <memory>

#include "alerts/src/store/target_definition_store.hpp"
#include "service/src/database/database_pool.hpp"

namespace zanvil::alerts::store::sqlite {

// SqliteTargetDefinitionStore: the targets in SQLite: `targets` with their
// `workflow1_target_configurations` row, in the `universes` and `projects` they belong to.
class SqliteTargetDefinitionStore final : public TargetDefinitionStore {
 public:
  // Takes shared ownership of the pool and opens nothing here: as Store::open requires, the first
  // unit of work makes the first connection.
  explicit SqliteTargetDefinitionStore(std::shared_ptr<const zv::service::DatabasePool> pool)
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
  // Pointer to a const pool: the store can reach only the pool's const members, and it shares the
  // pool with every other holder of the pointer.
  std::shared_ptr<const zv::service::DatabasePool> pool_;
};

}  // namespace zanvil::alerts::store::sqlite
