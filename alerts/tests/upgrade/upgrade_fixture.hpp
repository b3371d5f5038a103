#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "utils/src/error.hpp"

#include <nlohmann/json.hpp>

namespace SQLite {
class Database;
}

// Databases as earlier versions of the program left them, for the tests that start the current
// program on them: every migration newer than the fixture must apply, and every fixture row
// must read back unchanged.
//
// A fixture is a directory under alerts/tests/upgrade/fixtures/ named after the migration it
// stops at (its schema version), holding:
//   rows.sql  rows in every table, written against the schema of that version. They are chosen
//             so that the running loops leave them alone: alerts disabled, pending delivery rows
//             tried last in the far future, every "pending" notification with a pending row
//             (the tests switch retention off).
//   api.json  the API's answers for those rows: an array of {"path", "query", "answer"}, each
//             a GET under /api/alerts/ as user ada of universe "demo", project "backend".
//   new_columns.json  (optional) {"<table>": {"<column>": value}}: columns that migrations
//             after the fixture's version added, each with the value every fixture row of the
//             table must read in it once upgraded (what the API does not show, for instance).
// The database is built from a migrations directory that holds only the repository's
// migrations up to that version, then the rows.
//
// Adding a migration: keep every fixture, so that the new migration is tested on databases of
// every earlier version. Where the migration changes what the API answers for existing rows
// (a new member with its default, for instance), update each fixture's api.json; list the
// columns it adds, with the value existing rows get, in each fixture's new_columns.json. When the
// new schema holds data no older fixture can express, add a fixture named after the new migration
// (a copy of the newest one, with rows.sql and api.json extended).
namespace zanvil::alerts::test {

// UpgradeFixture: one fixture directory.
struct UpgradeFixture {
  std::string version;  // the directory's name, that of the migration it stops at
  std::filesystem::path dir;
};

// Every fixture, oldest first.
std::vector<UpgradeFixture> upgrade_fixtures();

// The repository's migrations directory.
std::filesystem::path repository_migrations();

// The names of the repository's migration directories up to and including `version`, in
// order; empty when no migration has that name.
std::vector<std::string> migrations_up_to(const std::string& version);

// Builds the fixture's database in `database_file`, with `scratch` for the migrations
// directory of its version.
zv::Result<void> build_fixture_database(const UpgradeFixture& fixture,
                                        const std::filesystem::path& database_file,
                                        const std::filesystem::path& scratch);

// TableRows: every row of each table, as JSON arrays of the values of the given columns,
// ordered by those values.
using TableRows = std::map<std::string, std::vector<nlohmann::json>>;
// The columns of each table of the alert store, as the database names them now.
using TableColumns = std::map<std::string, std::vector<std::string>>;

TableColumns store_columns(SQLite::Database& conn);
TableRows store_rows(SQLite::Database& conn, const TableColumns& columns);

// NewColumnValues: table → column → the value every fixture row reads in it once upgraded.
using NewColumnValues = std::map<std::string, std::map<std::string, nlohmann::json>>;
// The fixture's new_columns.json; empty when it has none.
NewColumnValues new_column_values(const UpgradeFixture& fixture);

// The versions recorded in the migrations bookkeeping table, in order.
std::vector<std::string> applied_versions(SQLite::Database& conn);

}  // namespace zanvil::alerts::test
