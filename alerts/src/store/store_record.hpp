#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "service/src/database/bind_values.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/database_errors.hpp"
#include "service/src/database/row_reader.hpp"
#include "utils/src/error.hpp"
#include "utils/src/uuid.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

// What every alert store record shares: its table, its columns in field order, and the
// mapping between a row and its fields.
namespace zanvil::alerts::store {

// StoreRecord: a record type of one table. `kColumns` names the SQL columns in the order of
// the fields that `tie(record)` returns; rows are read and bound in that order.
template <class R>
concept StoreRecord = requires(R& record) {
  { R::kTable } -> std::convertible_to<std::string_view>;
  R::kColumns;
  R::tie(record);
};

namespace detail {
template <StoreRecord R>
constexpr bool columns_match_fields() {
  return std::tuple_size_v<decltype(R::tie(std::declval<R&>()))> == R::kColumns.size();
}
}  // namespace detail

// The record's columns, comma-separated; with a table name each is qualified by it
// ("alert_evaluations.id, alert_evaluations.uuid, ...") for joins.
template <StoreRecord R>
std::string column_list(std::string_view table = {}) {
  std::string list;
  for (std::string_view column : R::kColumns) {
    list += list.empty() ? "" : ", ";
    list += table.empty() ? std::string(column) : fmt::format("{}.{}", table, column);
  }
  return list;
}

// "SELECT <every column> FROM <table>", to which callers add their conditions.
template <StoreRecord R>
std::string select_sql() {
  return fmt::format("SELECT {} FROM {}", column_list<R>(), R::kTable);
}

// The record in the current row, starting at `first_column`. Throws like the statement does
// (run inside zv::service::catch_sqlite).
template <StoreRecord R>
R read_row(const SQLite::Statement& statement, int first_column = 0) {
  static_assert(detail::columns_match_fields<R>());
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
  static_assert(detail::columns_match_fields<R>());
  std::apply(
      [&](const auto&... field) {
        int index = first_index;
        (zv::service::bind_value(statement, index++, field), ...);
      },
      R::tie(record));
}

// "INSERT INTO <table> (<leading>, <columns>) VALUES (?, ...)": the record's columns after
// `leading` extra ones that the caller binds first.
template <StoreRecord R>
std::string insert_sql(std::string_view leading = {}) {
  const std::size_t count =
      R::kColumns.size() + (leading.empty() ? 0 : 1 + std::ranges::count(leading, ','));
  std::string placeholders;
  for (std::size_t i = 0; i < count; ++i) {
    placeholders += i == 0 ? "?" : ", ?";
  }
  return fmt::format("INSERT INTO {} ({}{}{}) VALUES ({})", R::kTable, leading,
                     leading.empty() ? "" : ", ", column_list<R>(), placeholders);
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

}  // namespace zanvil::alerts::store
