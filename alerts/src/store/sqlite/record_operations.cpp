/*
 * Creates evaluation and notification rows with fresh uuids, and finds or creates universes and
 * projects by name. Each new evaluation or notification row gets its project_id from its parent
 * row through a subquery built into the INSERT, so no separate lookup is needed before writing.
 * ensure_project runs the universe lookup or insert and the project lookup or insert in one
 * immediate transaction. project_id_from_names only reads, and reports an absent project as
 * RecordNotFound.
 */
#include "alerts/src/store/sqlite/record_operations.hpp"

#include <optional>

#include "alerts/src/store/project.hpp"
#include "alerts/src/store/sqlite/sqlite_rows.hpp"
#include "alerts/src/store/universe.hpp"
#include "service/src/database/bind_values.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/database_errors.hpp"
#include "service/src/database/transaction.hpp"
#include "utils/src/uuid.hpp"

#include <SQLiteCpp/Database.h>
#include <fmt/format.h>

namespace zanvil::alerts::store::sqlite {
namespace {

using zv::service::catch_sqlite;

// Name lookups used by the find-or-create and read paths below; each answers at most one id
// because of LIMIT 1.
const std::string kUniverseByName = "SELECT id FROM universes WHERE name = ? LIMIT 1";
const std::string kProjectByName =
    "SELECT id FROM projects WHERE name = ? AND universe_id = ? LIMIT 1";
// Joins through universes so that one statement resolves both names; its parameters are the
// universe name first, then the project name.
const std::string kProjectByNames =
    "SELECT projects.id FROM projects INNER JOIN universes ON universes.id = projects.universe_id "
    "WHERE universes.name = ? AND projects.name = ? LIMIT 1";

// The first column of the first row, if any. Throws like the statement does.
template <class... T>
std::optional<std::string> first_text(SQLite::Database& conn, const std::string& sql,
                                      const T&... values) {
  zv::service::CachedStatement query(conn, sql);
  zv::service::bind_values(*query, values...);
  // No row is not an error here: the caller decides whether a miss means RecordNotFound or a row
  // to create.
  if (!query->executeStep()) {
    return std::nullopt;
  }
  return query->getColumn(0).getString();
}

// Find-or-create for a universe, called inside ensure_project's immediate transaction, so no other
// writer can insert the same name between the lookup and the insert.
zv::Result<std::string> ensure_universe(SQLite::Database& conn, std::string_view name) {
  if (auto id = first_text(conn, kUniverseByName, name)) {
    return *id;
  }
  Universe universe{zv::utils::uuid::uuid_string(), std::string(name)};
  ZV_TRY(insert(conn, universe));
  return universe.id;
}

// "INSERT INTO <table> (uuid, project_id, <columns>) VALUES (?, <project>, ?, ...)": the row
// with a new uuid and the project of the row it belongs to, looked up by `project` (which
// takes one parameter), so that the history reads find it by project.
template <StoreRecord R>
std::string insert_with_project_sql(std::string_view project) {
  // Adds one ", ?" per column. For a record with three columns the text ends "VALUES (?,
  // <project>, ?, ?, ?)": the first ? is the uuid, the project expression takes its own parameter,
  // and the rest are the record's columns.
  std::string placeholders;
  for (std::size_t i = 0; i < R::kColumns.size(); ++i) {
    placeholders += ", ?";
  }
  return fmt::format("INSERT INTO {} (uuid, project_id, {}) VALUES (?, {}{})", R::kTable,
                     column_list<R>(), project, placeholders);
}

template <StoreRecord R>
zv::Result<std::string> insert_with_uuid_and_project(SQLite::Database& conn, const std::string& sql,
                                                     const R& record,
                                                     const std::string& project_key) {
  // The uuid is made here, not by the database, so it can be returned without reading the row
  // back; the SQL expects it and the project key before the record's columns.
  std::string uuid = zv::utils::uuid::uuid_string();
  ZV_TRY(detail::run_insert(conn, sql, record, uuid, project_key));
  return uuid;
}

}  // namespace

zv::Result<std::string> create_alert_evaluation(SQLite::Database& conn,
                                                const NewAlertEvaluation& evaluation) {
  // Built once per process. The evaluation's project is that of the alert it belongs to, found by
  // the alert id bound as the project key.
  static const std::string sql = insert_with_project_sql<NewAlertEvaluation>(
      "(SELECT alerts.project_id FROM alerts WHERE alerts.id = ?)");
  return insert_with_uuid_and_project(conn, sql, evaluation, evaluation.alert_id);
}

zv::Result<std::string> create_notification(SQLite::Database& conn,
                                            const NewNotification& notification) {
  // A notification takes the project of its evaluation, matched by the evaluation's uuid, which is
  // why the uuid and not the integer id is bound below.
  static const std::string sql = insert_with_project_sql<NewNotification>(
      "(SELECT alert_evaluations.project_id FROM alert_evaluations WHERE "
      "alert_evaluations.uuid = ?)");
  return insert_with_uuid_and_project(conn, sql, notification, notification.alert_evaluation_id);
}

zv::Result<std::string> ensure_project(SQLite::Database& conn, std::string_view universe,
                                       std::string_view project) {
  // The immediate transaction takes the write lock before the first lookup, so two callers cannot
  // both miss the project and both insert it.
  return zv::service::with_transaction(
      conn, zv::service::TransactionBehavior::Immediate,
      [&](SQLite::Database& tx) -> zv::Result<std::string> {
        const std::string universe_id = ZV_TRY(ensure_universe(tx, universe));
        if (auto id = first_text(tx, kProjectByName, project, universe_id)) {
          return *id;
        }
        // A new uuid becomes the project's id; once the insert succeeds it is returned without
        // reading the row back.
        Project row{zv::utils::uuid::uuid_string(), universe_id, std::string(project)};
        ZV_TRY(insert(tx, row));
        return row.id;
      });
}

zv::Result<std::string> project_id_from_names(SQLite::Database& conn, std::string_view universe,
                                              std::string_view project) {
  // catch_sqlite turns a thrown SQLite error into a failed Result; an empty optional is a lookup
  // that succeeded and found nothing, which becomes RecordNotFound below.
  auto id =
      ZV_TRY(catch_sqlite([&] { return first_text(conn, kProjectByNames, universe, project); }));
  if (!id) {
    return zv::fail(zv::service::RecordNotFound{});
  }
  return *id;
}

}  // namespace zanvil::alerts::store::sqlite
