#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "alerts/src/alert_errors.hpp"
#include "alerts/src/store/postgresql/pg_rows.hpp"
#include "client/src/ombrex_scope.hpp"
#include "service/src/database/postgresql/pg_connection.hpp"
#include "utils/src/error.hpp"

#include <fmt/format.h>

// The rows of the caller's project on PostgreSQL: alerts and targets are listed, read,
// replaced and deleted by id within the scope's project; an item of another project is answered
// exactly like a missing one.
namespace zanvil::alerts::store::postgresql {

using zv::service::postgresql::PgConnection;
using zv::service::postgresql::PgParams;
using zv::service::postgresql::PgResult;

// The scope's project as a subquery that takes $1 the universe's name and $2 the project's:
// reads of a project's rows compare their project_id with it, in the same statement.
inline constexpr std::string_view kScopeProject =
    "(SELECT projects.id FROM universes INNER JOIN projects ON projects.universe_id = "
    "universes.id WHERE universes.name = $1 AND projects.name = $2)";

// The values of kScopeProject's $1 and $2, to which the caller adds its own.
inline PgParams scope_params(const zv::client::OmbrexScope& scope) {
  return PgParams().text(scope.get_universe()).text(scope.get_project());
}

// The id of the project, creating the universe and the project when missing. Runs inside the
// caller's transaction; two callers creating the same one at once both get the one row.
zv::Result<std::string> ensure_project(PgConnection& conn, std::string_view universe,
                                       std::string_view project);

// The id of the project with that name in the universe with that name; none when it has no row.
zv::Result<std::optional<std::string>> project_id_from_names(PgConnection& conn,
                                                             std::string_view universe,
                                                             std::string_view project);

// The id of the scope's project; alert_errors::NotFoundError `what` when it has no row.
zv::Result<std::string> scope_project_id(PgConnection& conn, const zv::client::OmbrexScope& scope,
                                         std::string_view what);

// The id of the scope's project, once `table` is known to hold the row `id` of it;
// alert_errors::NotFoundError `what` otherwise. The row stays locked until the caller's
// transaction ends, so what the caller writes next finds it still there.
zv::Result<std::string> require_row_in_scope(PgConnection& conn, std::string_view table,
                                             const zv::client::OmbrexScope& scope,
                                             std::string_view id, std::string_view what);

// Deletes the row `id` of `table` when it belongs to the scope's project, inside the caller's
// transaction; alert_errors::NotFoundError `what` otherwise. Dependent rows go by cascade.
zv::Result<void> delete_in_project(PgConnection& conn, std::string_view table,
                                   const zv::client::OmbrexScope& scope, std::string_view id,
                                   std::string_view what);

// The items of one keyset page of the scope's project, each read with `read_row(result, row)`,
// which returns a zv::Result of the item. `sql` takes $1 the project's name, $2 the universe's
// name, $3 the key the page continues after and $4 the limit.
template <class ReadRow>
zv::Result<std::vector<RowItem<ReadRow>>> read_keyset_page(PgConnection& conn, std::string_view sql,
                                                           const zv::client::OmbrexScope& scope,
                                                           std::string_view after,
                                                           std::uint32_t limit, ReadRow read_row) {
  const PgResult rows = ZV_TRY(conn.execute(
      sql,
      PgParams().text(scope.get_project()).text(scope.get_universe()).text(after).integer(limit)));
  return read_rows(rows, read_row);
}

}  // namespace zanvil::alerts::store::postgresql
