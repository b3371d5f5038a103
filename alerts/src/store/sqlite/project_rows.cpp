#include "alerts/src/api/project_rows.hpp"

namespace zanvil::alerts::api {

zv::Result<std::string> scope_project_id(SQLite::Database& conn,
                                         const zv::client::OmbrexScope& scope,
                                         std::string_view what) {
  auto id = store::Project::project_id_from_names(conn, scope.get_universe(), scope.get_project());
  if (!id && id.error().is<zv::service::RecordNotFound>()) {
    return zv::fail(alert_errors::NotFoundError{std::string(what)});
  }
  return id;
}

}  // namespace zanvil::alerts::api
