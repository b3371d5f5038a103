#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "alerts/src/store/alert_evaluation.hpp"
#include "alerts/src/store/store.hpp"
#include "service/src/database/database.hpp"
#include "service/src/database/database_pool.hpp"
#include "testsupport/src/temp_dir.hpp"

namespace SQLite {
class Database;
}

namespace zanvil::alerts::store::test {

// The repository's migrations, applied to every test store.
std::filesystem::path repo_migrations();

// OpenedStore: the store the program opens on a database, over a pool that also serves the
// tests' own reads and writes of that database.
class OpenedStore {
 public:
  explicit OpenedStore(const zv::service::Database& description);

  const Store& store() const { return store_; }
  const zv::service::DatabasePool& pool() const { return *pool_; }
  zv::service::PooledConnection conn() const;

 private:
  std::shared_ptr<const zv::service::DatabasePool> pool_;
  Store store_;
};

// TestStore: an alert store in a temporary directory with the real migrations applied, opened
// as the program would open it.
class TestStore {
 public:
  TestStore();

  const std::string& filename() const { return database_.connection.filename; }
  const zv::service::Database& database() const { return database_; }
  const Store& store() const { return opened_.store(); }
  const zv::service::DatabasePool& pool() const { return opened_.pool(); }
  zv::service::PooledConnection conn() const { return opened_.conn(); }

 private:
  zv::testing::TempDir dir_;
  zv::service::Database database_;
  OpenedStore opened_;
};

// Rows the tests build on; each returns the new row's key.
std::string add_project(SQLite::Database& conn, std::string_view universe = "u",
                        std::string_view project = "p");
std::string add_alert(SQLite::Database& conn, const std::string& project_id);
std::string add_target(SQLite::Database& conn, const std::string& project_id,
                       bool notify_on_recovery = false);
void link_target(SQLite::Database& conn, const std::string& alert_id, const std::string& target_id);
NewAlertEvaluation new_evaluation(const std::string& alert_id, double evaluated_at);
std::string add_evaluation(SQLite::Database& conn, const std::string& alert_id,
                           double evaluated_at);
std::string add_evaluation(SQLite::Database& conn, const NewAlertEvaluation& evaluation);
// A notification of the evaluation with one pending and one completed delivery row.
std::int64_t add_notification(SQLite::Database& conn, const std::string& evaluation_uuid,
                              const std::string& target_id);

// Rows in `table` (a name from the schema, never input).
std::int64_t count_rows(SQLite::Database& conn, std::string_view table);

}  // namespace zanvil::alerts::store::test
