#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "alerts/src/store/store_record.hpp"
#include "service/src/database/postgresql/pg_connection.hpp"
#include "utils/src/error.hpp"

#include <fmt/format.h>

// Store records in and out of PostgreSQL rows: reading a row into a record, binding a record's
// fields, and inserting a record.
namespace zanvil::alerts::store::postgresql {

using zv::service::postgresql::PgConnection;
using zv::service::postgresql::PgParams;
using zv::service::postgresql::PgResult;

// Adds one field's value to the parameters.
inline void bind_field(PgParams& params, const std::string& value) {
  params.text(value);
}
inline void bind_field(PgParams& params, double value) {
  params.real(value);
}
inline void bind_field(PgParams& params, std::int64_t value) {
  params.integer(value);
}
inline void bind_field(PgParams& params, bool value) {
  params.boolean(value);
}
inline void bind_field(PgParams& params, const std::optional<std::string>& value) {
  params.optional_text(value);
}
inline void bind_field(PgParams& params, const std::optional<double>& value) {
  params.optional_real(value);
}

// The value of one column, typed as the field it goes into.
template <class T>
zv::Result<T> read_field(const PgResult& rows, int row, int column) {
  if constexpr (std::is_same_v<T, std::string>) {
    return std::string(rows.text(row, column));
  } else if constexpr (std::is_same_v<T, double>) {
    return rows.real(row, column);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return rows.integer(row, column);
  } else if constexpr (std::is_same_v<T, bool>) {
    return rows.boolean(row, column);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return rows.optional_text(row, column);
  } else {
    static_assert(std::is_same_v<T, std::optional<double>>, "a field type without a reader");
    if (rows.is_null(row, column)) {
      return std::optional<double>();
    }
    return std::optional<double>(ZV_TRY(rows.real(row, column)));
  }
}

// The record in row `row`, its fields from `first_column` on.
template <StoreRecord R>
zv::Result<R> read_record(const PgResult& rows, int row, int first_column = 0) {
  static_assert(columns_match_fields<R>());
  R record;
  std::optional<zv::Error> failed;
  int column = first_column;
  std::apply(
      [&](auto&... field) {
        const auto read_one = [&](auto& target) {
          if (failed) {
            return;
          }
          auto value = read_field<std::remove_cvref_t<decltype(target)>>(rows, row, column++);
          if (value) {
            target = std::move(*value);
          } else {
            failed = std::move(value.error());
          }
        };
        (read_one(field), ...);
      },
      R::tie(record));
  if (failed) {
    return zv::fail(std::move(*failed).context(fmt::format("reading a row of {}", R::kTable)));
  }
  return record;
}

// The item that `read_row(result, row)` reads, without its zv::Result.
template <class ReadRow>
using RowItem = typename std::invoke_result_t<ReadRow&, const PgResult&, int>::value_type;

// Every row of the result in order, each read with `read_row(result, row)`, which returns a
// zv::Result of the item; the first row that does not read is the error.
template <class ReadRow>
zv::Result<std::vector<RowItem<ReadRow>>> read_rows(const PgResult& rows, ReadRow read_row) {
  std::vector<RowItem<ReadRow>> items;
  items.reserve(static_cast<std::size_t>(rows.rows()));
  for (int row = 0; row < rows.rows(); ++row) {
    items.push_back(ZV_TRY(read_row(rows, row)));
  }
  return items;
}

// Adds the record's fields to the parameters, in column order.
template <StoreRecord R>
PgParams& bind_record(PgParams& params, const R& record) {
  static_assert(columns_match_fields<R>());
  std::apply([&](const auto&... field) { (bind_field(params, field), ...); }, R::tie(record));
  return params;
}

// "INSERT INTO <table> (<columns>) VALUES ($1, ..., $n)".
template <StoreRecord R>
std::string pg_insert_sql() {
  std::string placeholders;
  for (std::size_t i = 1; i <= R::kColumns.size(); ++i) {
    placeholders += fmt::format("{}${}", i == 1 ? "" : ", ", i);
  }
  return fmt::format("INSERT INTO {} ({}) VALUES ({})", R::kTable, column_list<R>(), placeholders);
}

// "INSERT INTO <table> (uuid, project_id, <columns>) VALUES ($1, <project>, $3, ...)": the row
// with a new uuid ($1) and the project of the row it belongs to, which the subquery `project`
// looks up by $2, so that the history reads find it by project; the record's fields from $3 on.
template <StoreRecord R>
std::string pg_insert_with_project_sql(std::string_view project) {
  std::string placeholders;
  for (std::size_t i = 0; i < R::kColumns.size(); ++i) {
    placeholders += fmt::format(", ${}", i + 3);
  }
  return fmt::format("INSERT INTO {} (uuid, project_id, {}) VALUES ($1, {}{})", R::kTable,
                     column_list<R>(), project, placeholders);
}

// Inserts the record as one row.
template <StoreRecord R>
zv::Result<void> insert(PgConnection& conn, const R& record) {
  static const std::string sql = pg_insert_sql<R>();
  PgParams params;
  ZV_TRY(conn.execute(sql, bind_record(params, record)));
  return {};
}

}  // namespace zanvil::alerts::store::postgresql
