/*
 * Builds migrated SQLite alert stores in temporary directories and inserts the rows tests build
 * on. A TestStore first applies the repository migrations to a fresh file over a direct
 * connection, then opens a pool and the store on that file, so the store always sees the full
 * schema. The row helpers take a raw connection, such as one from conn(), and insert through the
 * store's sqlite record operations. Any set-up failure throws with the error's debug chain, which
 * ends the test instead of letting it run on a half-built database.
 */
#include "alerts/tests/store/test_store.hpp"

#include <stdexcept>
#include <type_traits>
#include <utility>

#include "alerts/src/store/alert.hpp"
#include "alerts/src/store/alert_target.hpp"
#include "alerts/src/store/completed_notification_target.hpp"
#include "alerts/src/store/notification.hpp"
#include "alerts/src/store/pending_notification_target.hpp"
#include "alerts/src/store/sqlite/record_operations.hpp"
#include "alerts/src/store/sqlite/sqlite_rows.hpp"
#include "alerts/src/store/sqlite/sqlite_store.hpp"
#include "alerts/src/store/target.hpp"
#include "alerts/src/store/workflow1_target_configuration.hpp"
#include "service/src/database/migrations.hpp"
#include "utils/src/uuid.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

namespace zanvil::alerts::store::test {
namespace {

// Test set-up failures stop the test with the error's full chain.
template <class T>
T expect_ok(zv::Result<T> result) {
  // A failed step becomes an exception carrying debug(), not a value the caller must check.
  if (!result) {
    throw std::runtime_error(result.error().debug());
  }
  // For Result<void> there is nothing to return, and if constexpr keeps *result from being
  // compiled for void.
  if constexpr (!std::is_void_v<T>) {
    return std::move(*result);
  }
}

}  // namespace

std::filesystem::path repo_migrations() {
  // ZV_SOURCE_DIR is a macro fixed at build time, so the migrations are read from that directory
  // when the test runs.
  return std::filesystem::path(ZV_SOURCE_DIR) / "migrations";
}

namespace {

// The database file with the migrations applied, before any pool opens it.
zv::service::Database migrated_database(const zv::testing::TempDir& dir) {
  // The file sits in the test's temporary directory, so each TestStore starts from an empty
  // database.
  auto database = zv::service::Database::new_((dir / "alerts.db").string());
  // OPEN_CREATE makes the file. This connection is a local that closes on return, so the
  // migrations are complete on disk when the caller opens a pool.
  SQLite::Database conn(database.connection.filename, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  expect_ok(zv::service::apply_migrations(repo_migrations(), conn));
  return database;
}

}  // namespace

// pool_ is declared before store_, so the pool exists when the store is opened on it. The store
// and conn() therefore share one pool and one file.
OpenedStore::OpenedStore(const zv::service::Database& description)
    : pool_(std::make_shared<const zv::service::DatabasePool>(description)),
      store_(sqlite::open_sqlite_store(pool_)) {}

zv::service::PooledConnection OpenedStore::conn() const {
  // Each call takes a connection from the pool; failing to get one throws.
  return expect_ok(pool_->get_sqlite_conn());
}

// Members initialise in declaration order: dir_, then database_ (migrated inside dir_), then
// opened_, so the store only ever opens a migrated file.
TestStore::TestStore() : database_(migrated_database(dir_)), opened_(database_) {}

std::string add_project(SQLite::Database& conn, std::string_view universe,
                        std::string_view project) {
  // Returns the key ensure_project gives for the universe and project names.
  return expect_ok(sqlite::ensure_project(conn, universe, project));
}

std::string add_alert(SQLite::Database& conn, const std::string& project_id) {
  // A fresh uuid per call lets several alerts share a project. Each is enabled, with a one-hour
  // query period, a 600 s minimum notification interval, no mute and no evaluation history.
  Alert alert{.id = zv::utils::uuid::uuid_string(),
              .project_id = project_id,
              .name = "errors per hour",
              .enabled = true,
              .query = R"({"group":["fingerprint"]})",
              .query_period = 3600,
              .min_notification_interval = 600,
              .mute_until = 0,
              .last_evaluated = 0,
              .last_triggered_time = 0,
              .consecutive_failures = 0,
              .scheduling_scale_factor = 0.5};
  expect_ok(sqlite::insert(conn, alert));
  return alert.id;
}

std::string add_target(SQLite::Database& conn, const std::string& project_id,
                       bool notify_on_recovery) {
  Target target{zv::utils::uuid::uuid_string(), project_id, "on call",
                std::string(Target::kWorkflow1), notify_on_recovery};
  expect_ok(sqlite::insert(conn, target));
  // The target also gets its workflow configuration row; without it, the target store reads no
  // workflow and refuses updates.
  expect_ok(sqlite::insert(conn, Workflow1TargetConfiguration{zv::utils::uuid::uuid_string(),
                                                              target.id, "page-on-call"}));
  return target.id;
}

void link_target(SQLite::Database& conn, const std::string& alert_id,
                 const std::string& target_id) {
  expect_ok(sqlite::insert(conn, AlertTarget{alert_id, target_id}));
}

NewAlertEvaluation new_evaluation(const std::string& alert_id, double evaluated_at) {
  // The window is the hour ending at evaluated_at: for evaluated_at 7200 it spans 3600 to 7200.
  // There is no error, and the four counts are 1 to 4.
  return NewAlertEvaluation{.alert_id = alert_id,
                            .evaluated_at = evaluated_at,
                            .evaluation_start = evaluated_at - 3600,
                            .evaluation_end = evaluated_at,
                            .query = R"({"group":["fingerprint"]})",
                            .example_groups = "[]",
                            .error = std::nullopt,
                            .warning_trigger_count = 1,
                            .critical_trigger_count = 2,
                            .warning_group_count = 3,
                            .critical_group_count = 4};
}

std::string add_evaluation(SQLite::Database& conn, const std::string& alert_id,
                           double evaluated_at) {
  // Shorthand for the usual evaluation built by new_evaluation.
  return add_evaluation(conn, new_evaluation(alert_id, evaluated_at));
}

std::string add_evaluation(SQLite::Database& conn, const NewAlertEvaluation& evaluation) {
  return expect_ok(sqlite::create_alert_evaluation(conn, evaluation));
}

std::int64_t add_notification(SQLite::Database& conn, const std::string& evaluation_uuid,
                              const std::string& target_id) {
  // create_notification returns the uuid, but the delivery rows are keyed by the integer id, so
  // the id is looked up by uuid next.
  const std::string uuid = expect_ok(sqlite::create_notification(
      conn, NewNotification{evaluation_uuid, "{}", std::string(Notification::kPending), 10.0}));
  SQLite::Statement query(conn, "SELECT id FROM notifications WHERE uuid = ?");
  query.bind(1, uuid);
  query.executeStep();
  const std::int64_t id = query.getColumn(0).getInt64();
  // Both delivery rows use the same id and target, so every notification added here has a pending
  // and a completed row at once.
  expect_ok(sqlite::insert(
      conn, PendingNotificationTarget{id, target_id, 0, 0, 0.0, std::nullopt, 0.75}));
  expect_ok(
      sqlite::insert(conn, CompletedNotificationTarget{id, target_id, 11.0, "Error: failed"}));
  return id;
}

std::int64_t count_rows(SQLite::Database& conn, std::string_view table) {
  // The table name is formatted into the SQL because a name cannot be a bound parameter.
  SQLite::Statement query(conn, fmt::format("SELECT count(*) FROM {}", table));
  query.executeStep();
  return query.getColumn(0).getInt64();
}

}  // namespace zanvil::alerts::store::test
