#pragma once

#include <string>
#include <tuple>
#include <type_traits>

#include "alerts/src/store/store_record.hpp"
#include "service/src/database/bind_values.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/database_errors.hpp"
#include "service/src/database/row_reader.hpp"
#include "utils/src/error.hpp"
#include "utils/src/uuid.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

// Store records in and out of SQLite rows: reading a row into a record, binding a record's
// fields, and inserting a record.
namespace zanvil::alerts::store::sqlite {

// The record in the current row, starting at `first_column`. Throws like the statement does
// (run inside zv::service::catch_sqlite).
template <StoreRecord R>
R read_row(const SQLite::Statement& statement, int first_column = 0) {
  static_assert(columns_match_fields<R>());
  R record;
  zv::service::RowReader reader(statement, first_column);
  std::apply(
      [&](auto&... field) { ((field = reader.read<std::remove_cvref_t<decltype(field)>>()), ...); },
      R::tie(record));
  return record;
}

// Binds the record's fields to the parameters first_index, first_index + 1, ...
template <StoreRecord R>
void bind_fields(SQLite::Statement& statement, const R& record, int first_index = 1) {
  static_assert(columns_match_fields<R>());
  std::apply(
      [&](const auto&... field) {
        int index = first_index;
        (zv::service::bind_value(statement, index++, field), ...);
      },
      R::tie(record));
}

namespace detail {
// Runs an INSERT whose parameters are the `leading` values, then the record's fields.
template <StoreRecord R, class... Leading>
zv::Result<void> run_insert(SQLite::Database& conn, const std::string& sql, const R& record,
                            const Leading&... leading) {
  return zv::service::catch_sqlite([&] {
    zv::service::CachedStatement statement(conn, sql);
    int index = 1;
    (zv::service::bind_value(*statement, index++, leading), ...);
    bind_fields(*statement, record, index);
    statement->exec();
  });
}
}  // namespace detail

// Inserts the record as one row.
template <StoreRecord R>
zv::Result<void> insert(SQLite::Database& conn, const R& record) {
  static const std::string sql = insert_sql<R>();
  return detail::run_insert(conn, sql, record);
}

// Inserts the record as one row together with a new "uuid" column, and returns the uuid.
// Used by the tables whose integer id the database assigns.
template <StoreRecord R>
zv::Result<std::string> insert_with_uuid(SQLite::Database& conn, const R& record) {
  static const std::string sql = insert_sql<R>("uuid");
  std::string uuid = zv::utils::uuid::uuid_string();
  ZV_TRY(detail::run_insert(conn, sql, record, uuid));
  return uuid;
}

}  // namespace zanvil::alerts::store::sqlite
