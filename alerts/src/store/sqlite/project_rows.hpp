#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "alerts/src/alert_errors.hpp"
#include "alerts/src/store/store_record.hpp"
#include "client/src/ombrex_scope.hpp"
#include "service/src/database/bind_values.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/database_errors.hpp"
#include "service/src/database/transaction.hpp"
#include "utils/src/error.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

// The rows of the caller's project: alerts and targets are listed, read, replaced and deleted
// by id within the scope's project. An item of another project is answered exactly like a
// missing one, so an id alone never reaches into another project.
namespace zanvil::alerts::store::sqlite {

// The id of the scope's project. A project without a row has had nothing created in it, so
// whatever the caller asks for there is alert_errors::NotFoundError `what`.
zv::Result<std::string> scope_project_id(SQLite::Database& conn,
                                         const zv::client::OmbrexScope& scope,
                                         std::string_view what);

// Whether the table of R holds the row `id` of the project.
template <StoreRecord R>
zv::Result<bool> row_in_project(SQLite::Database& conn, std::string_view id,
                                std::string_view project_id) {
  static const std::string sql =
      fmt::format("SELECT count(*) FROM {} WHERE id = ? AND project_id = ?", R::kTable);
  return zv::service::catch_sqlite([&] {
    zv::service::CachedStatement query(conn, sql);
    zv::service::bind_values(*query, id, project_id);
    query->executeStep();
    return query->getColumn(0).getInt64() == 1;
  });
}

// The id of the scope's project, once the table of R is known to hold the row `id` of it;
// alert_errors::NotFoundError `what` otherwise.
template <StoreRecord R>
zv::Result<std::string> require_row_in_scope(SQLite::Database& conn,
                                             const zv::client::OmbrexScope& scope,
                                             std::string_view id, std::string_view what) {
  std::string project_id = ZV_TRY(scope_project_id(conn, scope, what));
  if (!ZV_TRY(row_in_project<R>(conn, id, project_id))) {
    return zv::fail(alert_errors::NotFoundError{std::string(what)});
  }
  return project_id;
}

// The rows of one keyset page of the scope's project, each read with `read_row(statement)`.
// `sql` takes, in this order, the project's name, the universe's name, the key the page
// continues after and the limit.
template <class ReadRow>
auto read_keyset_page(SQLite::Database& conn, const std::string& sql,
                      const zv::client::OmbrexScope& scope, std::string_view after,
                      std::uint32_t limit, ReadRow read_row) {
  return zv::service::catch_sqlite([&] {
    zv::service::CachedStatement query(conn, sql);
    zv::service::bind_values(*query, scope.get_project(), scope.get_universe(), after,
                             static_cast<std::int64_t>(limit));
    std::vector<std::invoke_result_t<ReadRow&, const SQLite::Statement&>> rows;
    while (query->executeStep()) {
      rows.push_back(read_row(*query));
    }
    return rows;
  });
}

// Deletes the row `id` of the table of R when it belongs to the scope's project, in one
// immediate transaction; alert_errors::NotFoundError `what` otherwise. The rows that refer to
// it go by the schema's cascades.
template <StoreRecord R>
zv::Result<void> delete_in_project(SQLite::Database& conn, const zv::client::OmbrexScope& scope,
                                   std::string_view id, std::string_view what) {
  static const std::string sql = fmt::format("DELETE FROM {} WHERE id = ?", R::kTable);
  return zv::service::with_transaction(conn, zv::service::TransactionBehavior::Immediate,
                                       [&](SQLite::Database& tx) -> zv::Result<void> {
                                         ZV_TRY(require_row_in_scope<R>(tx, scope, id, what));
                                         zv::service::CachedStatement statement(tx, sql);
                                         zv::service::bind_values(*statement, id);
                                         statement->exec();
                                         return {};
                                       });
}

}  // namespace zanvil::alerts::store::sqlite
