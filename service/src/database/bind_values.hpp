#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace SQLite {
class Statement;
}

// Binding values to a statement's "?" parameters by their C++ type. Values are always bound,
// never written into SQL text.
namespace zv::service {

void bind_value(SQLite::Statement& statement, int index, const std::string& value);
void bind_value(SQLite::Statement& statement, int index, std::string_view value);
// Without this overload a string literal would convert to bool.
void bind_value(SQLite::Statement& statement, int index, const char* value);
void bind_value(SQLite::Statement& statement, int index, const std::optional<std::string>& value);
void bind_value(SQLite::Statement& statement, int index, std::nullopt_t);
void bind_value(SQLite::Statement& statement, int index, double value);
void bind_value(SQLite::Statement& statement, int index, std::int64_t value);
void bind_value(SQLite::Statement& statement, int index, std::int32_t value);
void bind_value(SQLite::Statement& statement, int index, bool value);

// Binds `values` to the parameters 1, 2, ... in order.
template <class... T>
void bind_values(SQLite::Statement& statement, const T&... values) {
  int index = 1;
  (bind_value(statement, index++, values), ...);
}

}  // namespace zv::service
