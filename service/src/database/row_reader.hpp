#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

namespace SQLite {
class Column;
class Statement;
}  // namespace SQLite

namespace zv::service {

// RowReader: reads the columns of a statement's current row one after the other, so that a
// record maps a row in the order of its fields. A NULL in a column read as not nullable
// throws SQLite::Exception, like the statement calls around it; run it inside catch_sqlite.
class RowReader {
 public:
  explicit RowReader(const SQLite::Statement& statement, int first_column = 0)
      : statement_(statement), column_(first_column) {}

  std::string text();
  std::optional<std::string> optional_text();
  std::int64_t big_int();
  double real();
  bool boolean();

  // The next column as the type of a record field.
  template <class T>
  T read() {
    if constexpr (std::is_same_v<T, std::string>) {
      return text();
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
      return optional_text();
    } else if constexpr (std::is_same_v<T, bool>) {
      return boolean();
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      return big_int();
    } else {
      static_assert(std::is_same_v<T, double>, "no column reader for this field type");
      return real();
    }
  }

  // The index of the column the next read takes.
  int position() const { return column_; }

 private:
  SQLite::Column next_non_null();

  const SQLite::Statement& statement_;
  int column_;
};

}  // namespace zv::service
