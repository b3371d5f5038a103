/*
 * Reads a SQLite row left to right through one column cursor that every reader advances; the
 * non-nullable readers throw SQLite::Exception with SQLITE_MISMATCH on NULL.
 */
#include "service/src/database/row_reader.hpp"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <sqlite3.h>

namespace zv::service {

SQLite::Column RowReader::next_non_null() {
  // The cursor advances before the null check, so after a throw position() points past the failed
  // column.
  const int index = column_++;
  SQLite::Column column = statement_.getColumn(index);
  if (column.isNull()) {
    throw SQLite::Exception(
        fmt::format("Unexpected null for non-null column {}", statement_.getColumnName(index)),
        SQLITE_MISMATCH);
  }
  return column;
}

std::string RowReader::text() {
  return next_non_null().getString();
}

std::optional<std::string> RowReader::optional_text() {
  SQLite::Column column = statement_.getColumn(column_++);
  if (column.isNull()) {
    return std::nullopt;
  }
  return column.getString();
}

std::int64_t RowReader::big_int() {
  return next_non_null().getInt64();
}

double RowReader::real() {
  return next_non_null().getDouble();
}

bool RowReader::boolean() {
  // Any nonzero integer reads as true.
  return next_non_null().getInt64() != 0;
}

}  // namespace zv::service
