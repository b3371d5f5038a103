#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "alerts/src/store/alert_evaluation.hpp"
#include "service/src/database/database.hpp"
#include "testsupport/src/temp_dir.hpp"

namespace SQLite {
class Database;
}

namespace zanvil::alerts::store::test {

// The repository's migrations, applied to every test store.
std::filesystem::path repo_migrations();

// TestStore: an alert store in a temporary directory with the real migrations applied, and
// the pooled settings the service would use for it.
class TestStore {
 public:
  TestStore();

  const std::string& filename() const { return database_.connection.filename; }
  const zv::service::Database& database() const { return database_; }
  zv::service::PooledConnection conn() const;

 private:
  zv::testing::TempDir dir_;
  zv::service::Database database_;
};

// Rows the tests build on; each returns the new row's key.
std::string add_project(SQLite::Database& conn, std::string_view universe = "u",
                        std::string_view project = "p");
std::string add_alert(SQLite::Database& conn, const std::string& project_id);
std::string add_target(SQLite::Database& conn, const std::string& project_id);
void link_target(SQLite::Database& conn, const std::string& alert_id, const std::string& target_id);
NewAlertEvaluation new_evaluation(const std::string& alert_id, double evaluated_at);
std::string add_evaluation(SQLite::Database& conn, const std::string& alert_id,
                           double evaluated_at);
// A notification of the evaluation with one pending and one completed delivery row.
std::int64_t add_notification(SQLite::Database& conn, const std::string& evaluation_uuid,
                              const std::string& target_id);

// Rows in `table` (a name from the schema, never input).
std::int64_t count_rows(SQLite::Database& conn, std::string_view table);

}  // namespace zanvil::alerts::store::test
