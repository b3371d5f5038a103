/*
 * Binds one C++ value to a numbered statement parameter, with one overload per supported type;
 * bind_values in the header calls these in order.
 */
#include "service/src/database/bind_values.hpp"

#include <SQLiteCpp/Statement.h>

namespace zv::service {

void bind_value(SQLite::Statement& statement, int index, const std::string& value) {
  statement.bind(index, value);
}

void bind_value(SQLite::Statement& statement, int index, std::string_view value) {
  // SQLiteCpp takes text as std::string, so the view is copied into one first.
  statement.bind(index, std::string(value));
}

void bind_value(SQLite::Statement& statement, int index, const char* value) {
  statement.bind(index, std::string(value));
}

void bind_value(SQLite::Statement& statement, int index, const std::optional<std::string>& value) {
  if (value) {
    statement.bind(index, *value);
  } else {
    // Binding with no value stores SQL NULL, so an empty optional reads back as NULL.
    statement.bind(index);
  }
}

void bind_value(SQLite::Statement& statement, int index, std::nullopt_t) {
  statement.bind(index);
}

void bind_value(SQLite::Statement& statement, int index, double value) {
  statement.bind(index, value);
}

void bind_value(SQLite::Statement& statement, int index, std::int64_t value) {
  statement.bind(index, value);
}

void bind_value(SQLite::Statement& statement, int index, std::int32_t value) {
  statement.bind(index, value);
}

void bind_value(SQLite::Statement& statement, int index, bool value) {
  // SQLite has no boolean type, so true and false are stored as the integers 1 and 0.
  statement.bind(index, static_cast<std::int32_t>(value ? 1 : 0));
}

}  // namespace zv::service
