#include "alerts/tests/store/store_backends.hpp"

#include <filesystem>
#include <stdexcept>

#include "alerts/src/store/postgresql/postgresql_store.hpp"
#include "alerts/tests/store/test_store.hpp"
#include "service/src/database/postgresql/pg_connection.hpp"
#include "service/src/database/postgresql/pg_migrations.hpp"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>

namespace zanvil::alerts::store::test {
namespace {

Store::Parts parts_of(const Store& store) {
  return Store::Parts{
      .alert_definitions = store.alert_definitions(),
      .target_definitions = store.target_definitions(),
      .alert_schedule = store.alert_schedule(),
      .evaluations = store.evaluations(),
      .notifications = store.notifications(),
      .history = store.history(),
      .retention = store.retention(),
  };
}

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

}  // namespace

std::string backend_name(const ::testing::TestParamInfo<StoreBackend>& info) {
  return info.param == StoreBackend::Sqlite ? "Sqlite" : "PostgreSql";
}

BackendStore::BackendStore(StoreBackend backend) {
  if (backend == StoreBackend::Sqlite) {
    sqlite_ = std::make_unique<TestStore>();
    parts_ = parts_of(sqlite_->store());
    return;
  }
  postgresql_.emplace();
  migrate_postgresql(postgresql_->url());
  pg_pool_ = zv::service::postgresql::PgPool::create(postgresql_->url());
  parts_ = postgresql::postgresql_store_parts(pg_pool_);
}

BackendStore::~BackendStore() {
  parts_ = {};
  pg_pool_.reset();  // its connections close before the database is dropped
}

void BackendStore::execute(std::string_view sql) const {
  if (sqlite_) {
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

std::optional<double> BackendStore::real(std::string_view sql) const {
  if (sqlite_) {
    const SQLite::Column value = sqlite_->conn()->execAndGet(std::string(sql));
    return value.isNull() ? std::nullopt : std::optional<double>(value.getDouble());
  }
  auto conn = pg_pool_->get();
  if (!conn) {
    throw std::runtime_error(conn.error().debug());
  }
  const auto rows = (*conn)->execute(sql);
  if (!rows) {
    throw std::runtime_error(rows.error().debug());
  }
  if (rows->is_null(0, 0)) {
    return std::nullopt;
  }
  return rows->real(0, 0).value();
}

void StoreSuite::SetUp() {
  if (GetParam() == StoreBackend::PostgreSql) {
    ZV_SKIP_WITHOUT_POSTGRESQL();
  }
  backend_.emplace(GetParam());
}

}  // namespace zanvil::alerts::store::test
