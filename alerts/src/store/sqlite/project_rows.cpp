/*
 * Maps the scope's universe and project names to the project id that the store's per-project reads
 * and writes use.
 */
#include "alerts/src/store/sqlite/project_rows.hpp"

#include "alerts/src/store/sqlite/record_operations.hpp"

namespace zanvil::alerts::store::sqlite {

zv::Result<std::string> scope_project_id(SQLite::Database& conn,
                                         const zv::client::OmbrexScope& scope,
                                         std::string_view what) {
  auto id = project_id_from_names(conn, scope.get_universe(), scope.get_project());
  // Only RecordNotFound is renamed to the caller's NotFoundError; any other failure, such as a
  // database error, is returned as it came.
  if (!id && id.error().is<zv::service::RecordNotFound>()) {
    return zv::fail(alert_errors::NotFoundError{std::string(what)});
  }
  return id;
}

}  // namespace zanvil::alerts::store::sqlite
