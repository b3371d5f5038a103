/*
 * Lets one store test body run against either SQLite or PostgreSQL. `BackendStore` either wraps a
 * `TestStore`, or creates a PostgreSQL test database, applies its migrations and builds a pool. In
 * both cases it exposes the store's parts, along with helpers that run raw SQL with `TestValues`
 * and read back reals or text rows. SQL is written with PostgreSQL's $n placeholders and rewritten
 * for SQLite. `StoreSuite` is the parameterized fixture: `SetUp` skips PostgreSQL runs when no
 * server is available and then builds the backend, and `create_alert` and `record_evaluation` are
 * shortcuts through the parts.
 */
#include "alerts/tests/store/store_backends.hpp"

#include <filesystem>
#include <regex>
#include <stdexcept>
#include <type_traits>

#include "alerts/src/store/postgresql/postgresql_store.hpp"
#include "alerts/tests/store/test_store.hpp"
#include "service/src/database/postgresql/pg_connection.hpp"
#include "service/src/database/postgresql/pg_migrations.hpp"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace zanvil::alerts::store::test {
namespace {

using zv::service::postgresql::PgResult;

// Copies each part from the SQLite store, so both backends hand tests the same `Parts` shape.
Store::Parts parts_of(const Store& store) {
  return Store::Parts{
      .alert_definitions = store.alert_definitions(),
      .target_definitions = store.target_definitions(),
      .alert_schedule = store.alert_schedule(),
      .evaluations = store.evaluations(),
      .notifications = store.notifications(),
      .history = store.history(),
      .retention = store.retention(),
      .backlog = store.backlog(),
  };
}

// Throws instead of failing the test, because it runs inside the `BackendStore` constructor.
void migrate_postgresql(const std::string& url) {
  auto conn = zv::service::postgresql::PgConnection::connect(url);
  if (!conn) {
    throw std::runtime_error(conn.error().debug());
  }
  const auto migrated = zv::service::postgresql::apply_migrations(
      std::filesystem::path(ZV_SOURCE_DIR) / "migrations-postgresql", *conn);
  if (!migrated) {
    throw std::runtime_error(migrated.error().debug());
  }
}

// SQLite reads "?2" as the second parameter, as PostgreSQL reads "$2".
std::string sqlite_placeholders(std::string_view sql) {
  // Built once and reused. Digits match greedily, so "a = $1 AND b = $12" becomes "a = ?1 AND b =
  // ?12", and the twelfth parameter stays twelfth.
  static const std::regex numbered(R"(\$([0-9]+))");
  return std::regex_replace(std::string(sql), numbered, "?$1");
}

// Runs `sql` with `values` and answers what `read` makes of each row.
template <class Read>
auto sqlite_rows(SQLite::Database& conn, std::string_view sql, const TestValues& values,
                 Read read) {
  SQLite::Statement statement(conn, sqlite_placeholders(sql));
  for (std::size_t i = 0; i < values.size(); ++i) {
    // SQLite parameter indexes are 1-based, so `values[0]` binds to ?1.
    const int index = static_cast<int>(i + 1);
    std::visit(
        [&](const auto& value) {
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, bool>) {
            // SQLite has no boolean type, so booleans are bound as the integers 1 and 0.
            statement.bind(index, value ? 1 : 0);
          } else {
            statement.bind(index, value);
          }
        },
        values[i]);
  }
  // The element type is whatever `read` returns for one row.
  std::vector<std::invoke_result_t<Read&, SQLite::Statement&>> answers;
  while (statement.executeStep()) {
    answers.push_back(read(statement));
  }
  return answers;
}

template <class Read>
auto pg_rows(zv::service::postgresql::PgPool& pool, std::string_view sql, const TestValues& values,
             Read read) {
  zv::service::postgresql::PgParams params;
  // Parameters are appended in order, so `values[0]` is $1. The final branch covers the remaining
  // text alternative.
  for (const TestValue& value : values) {
    std::visit(
        [&](const auto& v) {
          using V = std::remove_cvref_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::int64_t>) {
            params.integer(v);
          } else if constexpr (std::is_same_v<V, double>) {
            params.real(v);
          } else if constexpr (std::is_same_v<V, bool>) {
            params.boolean(v);
          } else {
            params.text(v);
          }
        },
        value);
  }
  // A connection is borrowed from the pool for this one call; pool and query errors are thrown.
  auto conn = pool.get();
  if (!conn) {
    throw std::runtime_error(conn.error().debug());
  }
  const auto result = (*conn)->execute(sql, params);
  if (!result) {
    throw std::runtime_error(result.error().debug());
  }
  std::vector<std::invoke_result_t<Read&, const PgResult&, int>> answers;
  for (int row = 0; row < result->rows(); ++row) {
    answers.push_back(read(*result, row));
  }
  return answers;
}

}  // namespace

std::string backend_name(const ::testing::TestParamInfo<StoreBackend>& info) {
  // Used as the name suffix of each parameterized test instance.
  return info.param == StoreBackend::Sqlite ? "Sqlite" : "PostgreSql";
}

BackendStore::BackendStore(StoreBackend backend) {
  if (backend == StoreBackend::Sqlite) {
    // SQLite setup ends here and `postgresql_` stays empty. The helpers below pick the backend by
    // checking `sqlite_`.
    sqlite_ = std::make_unique<TestStore>();
    parts_ = parts_of(sqlite_->store());
    return;
  }
  // The order is required: the database must exist before migration, and the pool and parts are
  // built on the migrated database.
  postgresql_.emplace();
  migrate_postgresql(postgresql_->url());
  pg_pool_ = zv::service::postgresql::PgPool::create(postgresql_->url());
  parts_ = postgresql::postgresql_store_parts(pg_pool_);
}

BackendStore::~BackendStore() {
  // Clears the parts and resets the pool before member destruction drops the test database.
  parts_ = {};
  pg_pool_.reset();  // its connections close before the database is dropped
}

void BackendStore::execute(std::string_view sql) const {
  if (sqlite_) {
    // SQLite's exec runs every statement in the string; PostgreSQL needs `execute_script` for the
    // same.
    sqlite_->conn()->exec(std::string(sql));
    return;
  }
  auto conn = pg_pool_->get();
  if (!conn) {
    throw std::runtime_error(conn.error().debug());
  }
  const auto done = (*conn)->execute_script(sql);
  if (!done) {
    throw std::runtime_error(done.error().debug());
  }
}

void BackendStore::execute(std::string_view sql, const TestValues& values) const {
  // Goes through `rows` so that parameterized statements share one binding path; the rows are
  // discarded.
  rows(sql, values);
}

std::optional<double> BackendStore::real(std::string_view sql, const TestValues& values) const {
  // A query with no row throws, which keeps a missing row distinct from a NULL value, which
  // becomes nullopt. Only the first row is used.
  const auto first = [](auto&& rows) -> std::optional<double> {
    if (rows.empty()) {
      throw std::runtime_error("no row");
    }
    return rows.front();
  };
  if (sqlite_) {
    return first(sqlite_rows(*sqlite_->conn(), sql, values, [](SQLite::Statement& row) {
      const SQLite::Column value = row.getColumn(0);
      return value.isNull() ? std::nullopt : std::optional<double>(value.getDouble());
    }));
  }
  return first(pg_rows(*pg_pool_, sql, values, [](const PgResult& rows, int row) {
    return rows.is_null(row, 0) ? std::nullopt : std::optional<double>(rows.real(row, 0).value());
  }));
}

std::vector<double> BackendStore::reals(std::string_view sql, const TestValues& values) const {
  if (sqlite_) {
    return sqlite_rows(*sqlite_->conn(), sql, values,
                       [](SQLite::Statement& row) { return row.getColumn(0).getDouble(); });
  }
  return pg_rows(*pg_pool_, sql, values,
                 [](const PgResult& rows, int row) { return rows.real(row, 0).value(); });
}

// Every column of every row is returned as text.
std::vector<std::vector<std::string>> BackendStore::rows(std::string_view sql,
                                                         const TestValues& values) const {
  if (sqlite_) {
    return sqlite_rows(*sqlite_->conn(), sql, values, [](SQLite::Statement& row) {
      std::vector<std::string> columns;
      for (int column = 0; column < row.getColumnCount(); ++column) {
        columns.push_back(row.getColumn(column).getString());
      }
      return columns;
    });
  }
  return pg_rows(*pg_pool_, sql, values, [](const PgResult& rows, int row) {
    std::vector<std::string> columns;
    for (int column = 0; column < rows.columns(); ++column) {
      columns.emplace_back(rows.text(row, column));
    }
    return columns;
  });
}

// A minimal enabled configuration: the placeholder query "{}", a 600 query period, and the given
// target names.
MaterializedAlertConfiguration alert_configuration(std::string name,
                                                   std::vector<std::string> targets) {
  MaterializedAlertConfiguration configuration;
  configuration.name = std::move(name);
  configuration.enabled = true;
  configuration.query = "{}";
  configuration.query_period = 600;
  configuration.targets = std::move(targets);
  return configuration;
}

std::string StoreSuite::create_alert(std::string_view universe,
                                     const MaterializedAlertConfiguration& configuration) const {
  // Always creates the alert in project "p" of the given universe and returns only the new alert's
  // id.
  return parts()
      .alert_definitions->create_alert(universe, "p", AlertDefinitionWrite{configuration, {}, 0.5})
      .value()
      .id;
}

std::string StoreSuite::record_evaluation(const std::string& alert_id, double at) const {
  // Records the evaluation at time `at` with a progress callback that does nothing.
  return parts()
      .evaluations->record_evaluation(new_evaluation(alert_id, at), at, 0.5, [](std::int64_t) {})
      .value();
}

void StoreSuite::SetUp() {
  if (GetParam() == StoreBackend::PostgreSql) {
    // Skips before anything is built, so no PostgreSQL database is created for a skipped run.
    ZV_SKIP_WITHOUT_POSTGRESQL();
  }
  backend_.emplace(GetParam());
}

}  // namespace zanvil::alerts::store::test
