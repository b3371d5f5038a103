/*
 * Builds fixture databases for the upgrade test and snapshots their rows. Fixtures are found as
 * directories. Each database is built by copying only the repository's migrations up to the
 * fixture's version into a scratch directory, applying them to a new file, and then loading the
 * fixture's rows. store_columns records each store table's columns, and store_rows reads every row
 * as a JSON array of those columns. Taking the same snapshot before and after the program upgrades
 * the file makes the two directly comparable; applied_versions reads which migrations the
 * bookkeeping table records.
 */
#include "alerts/tests/upgrade/upgrade_fixture.hpp"

#include <algorithm>
#include <string_view>

#include "service/src/database/migrations.hpp"
#include "testsupport/src/temp_dir.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

namespace zanvil::alerts::test {
namespace {

namespace fs = std::filesystem;

// The tables of the alert store; the bookkeeping table of the migrations is not one of them.
constexpr std::string_view kStoreTables[] = {"universes",
                                             "projects",
                                             "alerts",
                                             "alert_triggers",
                                             "targets",
                                             "workflow1_target_configurations",
                                             "alert_targets",
                                             "alert_evaluations",
                                             "notifications",
                                             "pending_notification_targets",
                                             "completed_notification_targets"};

// Maps SQLite storage classes to JSON: NULL to null, integer to int64, real to double. Anything
// else, text or blob, is read as a string, so equal cells compare equal across snapshots.
nlohmann::json column_value(const SQLite::Column& column) {
  if (column.isNull()) {
    return nullptr;
  }
  if (column.isInteger()) {
    return column.getInt64();
  }
  if (column.isFloat()) {
    return column.getDouble();
  }
  return column.getString();
}

}  // namespace

fs::path repository_migrations() {
  return fs::path(ZV_SOURCE_DIR) / "migrations";
}

std::vector<UpgradeFixture> upgrade_fixtures() {
  std::vector<UpgradeFixture> fixtures;
  for (const auto& entry :
       fs::directory_iterator(fs::path(ZV_SOURCE_DIR) / "alerts/tests/upgrade/fixtures")) {
    if (entry.is_directory()) {
      // The directory's name is taken as its version; plain files in the fixtures directory are
      // skipped.
      fixtures.push_back({entry.path().filename().string(), entry.path()});
    }
  }
  // directory_iterator has no fixed order, so sorting by name gives oldest first where names sort
  // as the migrations do.
  std::ranges::sort(fixtures, {}, &UpgradeFixture::version);
  return fixtures;
}

std::vector<std::string> migrations_up_to(const std::string& version) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(repository_migrations())) {
    if (entry.is_directory()) {
      names.push_back(entry.path().filename().string());
    }
  }
  // Sorted by name: for migrations a, b, c and version b the result is a, b; for an unknown
  // version it is empty.
  std::ranges::sort(names);
  const auto last = std::ranges::find(names, version);
  if (last == names.end()) {
    return {};
  }
  // std::next(last) keeps the named migration itself in the range.
  return {names.begin(), std::next(last)};
}

zv::Result<void> build_fixture_database(const UpgradeFixture& fixture,
                                        const fs::path& database_file, const fs::path& scratch) {
  const std::vector<std::string> migrations = migrations_up_to(fixture.version);
  // An empty list means the fixture's name matches no migration directory.
  if (migrations.empty()) {
    return zv::fail("fixture " + fixture.version + " names no migration of the repository");
  }
  const fs::path migrations_dir = scratch / "migrations";
  fs::create_directories(migrations_dir);
  for (const std::string& name : migrations) {
    // apply_migrations reads a whole directory, so copying only these stops it at the fixture's
    // version.
    fs::copy(repository_migrations() / name, migrations_dir / name, fs::copy_options::recursive);
  }
  fs::create_directories(database_file.parent_path());
  try {
    SQLite::Database conn(database_file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    ZV_TRY(zv::service::apply_migrations(migrations_dir, conn));
    // Foreign keys are enforced while rows.sql loads, so a row that references a missing parent
    // fails the build.
    conn.exec("PRAGMA foreign_keys = ON");
    conn.exec(zv::testing::read_file(fixture.dir / "rows.sql"));
  } catch (const SQLite::Exception& error) {
    return zv::fail(fmt::format("building fixture {}: {}", fixture.version, error.what()));
  }
  return {};
}

TableColumns store_columns(SQLite::Database& conn) {
  TableColumns columns;
  for (std::string_view table : kStoreTables) {
    SQLite::Statement info(conn, "SELECT name FROM pragma_table_info(?) ORDER BY cid");
    info.bind(1, std::string(table));
    // operator[] creates each table's entry before its columns are read.
    auto& names = columns[std::string(table)];
    while (info.executeStep()) {
      names.push_back(info.getColumn(0).getString());
    }
  }
  return columns;
}

TableRows store_rows(SQLite::Database& conn, const TableColumns& columns) {
  TableRows rows;
  for (const auto& [table, names] : columns) {
    std::string list;
    for (const std::string& name : names) {
      list += (list.empty() ? "" : ", ") + name;
    }
    // Column and table names come from the schema, never from input.
    SQLite::Statement select(conn, fmt::format("SELECT {0} FROM {1} ORDER BY {0}", list, table));
    auto& out = rows[table];
    while (select.executeStep()) {
      auto row = nlohmann::json::array();
      for (int i = 0; i < select.getColumnCount(); ++i) {
        row.push_back(column_value(select.getColumn(i)));
      }
      out.push_back(std::move(row));
    }
  }
  return rows;
}

NewColumnValues new_column_values(const UpgradeFixture& fixture) {
  const fs::path file = fixture.dir / "new_columns.json";
  // A fixture without new_columns.json expects no added columns.
  if (!fs::exists(file)) {
    return {};
  }
  // nlohmann throws on malformed JSON or on a shape that does not fit table → column → value.
  return nlohmann::json::parse(zv::testing::read_file(file)).get<NewColumnValues>();
}

std::vector<std::string> applied_versions(SQLite::Database& conn) {
  SQLite::Statement select(
      conn, fmt::format("SELECT version FROM {} ORDER BY version", zv::service::kMigrationsTable));
  std::vector<std::string> versions;
  while (select.executeStep()) {
    versions.push_back(select.getColumn(0).getString());
  }
  return versions;
}

}  // namespace zanvil::alerts::test
