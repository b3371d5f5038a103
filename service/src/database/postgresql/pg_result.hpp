#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "utils/src/error.hpp"

struct pg_result;

namespace zv::service::postgresql {

// PgResult: the rows (or the count of changed rows) one PostgreSQL statement produced, read as
// text. The typed readers fail with a clear error when a value does not have the type the
// reading code expects, so a schema drift is reported instead of read as zero.
class PgResult {
 public:
  explicit PgResult(pg_result* result);

  int rows() const;
  int columns() const;
  // Rows changed by an INSERT, UPDATE or DELETE.
  std::int64_t affected_rows() const;

  bool is_null(int row, int column) const;
  std::string_view text(int row, int column) const;
  std::optional<std::string> optional_text(int row, int column) const;
  Result<double> real(int row, int column) const;
  Result<std::int64_t> integer(int row, int column) const;
  Result<bool> boolean(int row, int column) const;

 private:
  struct Clear {
    void operator()(pg_result* result) const;
  };
  std::unique_ptr<pg_result, Clear> result_;
};

}  // namespace zv::service::postgresql
