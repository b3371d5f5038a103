#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include <fmt/format.h>

// What every alert store record shares: its table, its columns in field order, and the
// mapping between a row and its fields. Nothing here depends on the database engine.
namespace zanvil::alerts::store {

// StoreRecord: a record type of one table. `kColumns` names the SQL columns in the order of
// the fields that `tie(record)` returns; rows are read and bound in that order.
template <class R>
concept StoreRecord = requires(R& record) {
  { R::kTable } -> std::convertible_to<std::string_view>;
  R::kColumns;
  R::tie(record);
};

// True when the record names as many columns as it has fields.
template <StoreRecord R>
constexpr bool columns_match_fields() {
  return std::tuple_size_v<decltype(R::tie(std::declval<R&>()))> == R::kColumns.size();
}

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

}  // namespace zanvil::alerts::store
