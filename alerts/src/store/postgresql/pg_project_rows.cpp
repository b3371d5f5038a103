/*
 * Resolves universe and project names to project ids, creating missing rows, and checks that a row
 * of a given table belongs to the caller's project before it is locked or deleted. Creation
 * inserts with a fresh uuid, ignores a name clash, then reads the id back by name, so concurrent
 * creators end up with the same id. The scope helpers look up the project by both names and turn
 * an absent project or row into NotFoundError.
 */
#include "alerts/src/store/postgresql/pg_project_rows.hpp"

#include "utils/src/uuid.hpp"

namespace zanvil::alerts::store::postgresql {
namespace {

// ON CONFLICT on the unique name: a universe or project another node or thread created
// meanwhile is used, not duplicated, and the statement never fails for it.
constexpr std::string_view kInsertUniverse =
    "INSERT INTO universes (id, name) VALUES ($1, $2) ON CONFLICT (name) DO NOTHING";
constexpr std::string_view kUniverseByName = "SELECT id FROM universes WHERE name = $1";
constexpr std::string_view kInsertProject =
    "INSERT INTO projects (id, universe_id, name) VALUES ($1, $2, $3) "
    "ON CONFLICT (universe_id, name) DO NOTHING";
constexpr std::string_view kProjectByName =
    "SELECT id FROM projects WHERE universe_id = $1 AND name = $2";
constexpr std::string_view kProjectByNames =
    "SELECT projects.id FROM projects INNER JOIN universes ON projects.universe_id = universes.id "
    "WHERE universes.name = $1 AND projects.name = $2";

// The insert may do nothing on a name clash, so the id comes from the select rather than from
// insert_params; exactly one row is expected because the name is unique.
zv::Result<std::string> ensure_row(PgConnection& conn, std::string_view insert,
                                   std::string_view select, PgParams select_params,
                                   PgParams insert_params) {
  ZV_TRY(conn.execute(insert, insert_params));
  const PgResult found = ZV_TRY(conn.execute(select, select_params));
  if (found.rows() != 1) {
    return zv::fail("a row written in this transaction cannot be read back");
  }
  return std::string(found.text(0, 0));
}

}  // namespace

zv::Result<std::string> ensure_project(PgConnection& conn, std::string_view universe,
                                       std::string_view project) {
  // The universe comes first because its id keys both the project's insert and its lookup.
  const std::string universe_id =
      ZV_TRY(ensure_row(conn, kInsertUniverse, kUniverseByName, PgParams().text(universe),
                        PgParams().text(zv::utils::uuid::uuid_string()).text(universe)));
  return ensure_row(
      conn, kInsertProject, kProjectByName, PgParams().text(universe_id).text(project),
      PgParams().text(zv::utils::uuid::uuid_string()).text(universe_id).text(project));
}

zv::Result<std::optional<std::string>> project_id_from_names(PgConnection& conn,
                                                             std::string_view universe,
                                                             std::string_view project) {
  const PgResult found =
      ZV_TRY(conn.execute(kProjectByNames, PgParams().text(universe).text(project)));
  if (found.rows() == 0) {
    return std::nullopt;
  }
  return std::string(found.text(0, 0));
}

zv::Result<std::string> scope_project_id(PgConnection& conn, const zv::client::OmbrexScope& scope,
                                         std::string_view what) {
  // A missing universe and a missing project both leave the join empty, so both report the same
  // NotFoundError.
  auto id = ZV_TRY(project_id_from_names(conn, scope.get_universe(), scope.get_project()));
  if (!id) {
    return zv::fail(alert_errors::NotFoundError{std::string(what)});
  }
  return std::move(*id);
}

zv::Result<std::string> require_row_in_scope(PgConnection& conn, std::string_view table,
                                             const zv::client::OmbrexScope& scope,
                                             std::string_view id, std::string_view what) {
  std::string project_id = ZV_TRY(scope_project_id(conn, scope, what));
  // FOR UPDATE locks the row until the caller's transaction ends, so others cannot change or
  // delete it between this check and what follows; a row of another project counts as not found.
  const PgResult found = ZV_TRY(conn.execute(
      fmt::format("SELECT 1 FROM {} WHERE id = $1 AND project_id = $2 FOR UPDATE", table),
      PgParams().text(id).text(project_id)));
  if (found.rows() != 1) {
    return zv::fail(alert_errors::NotFoundError{std::string(what)});
  }
  return project_id;
}

zv::Result<void> delete_in_project(PgConnection& conn, std::string_view table,
                                   const zv::client::OmbrexScope& scope, std::string_view id,
                                   std::string_view what) {
  // The delete filters only by id and relies on this check, which also locks the row, to keep it
  // within the scope's project.
  ZV_TRY(require_row_in_scope(conn, table, scope, id, what));
  ZV_TRY(conn.execute(fmt::format("DELETE FROM {} WHERE id = $1", table), PgParams().text(id)));
  return {};
}

}  // namespace zanvil::alerts::store::postgresql
