#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "service/src/database/database_errors.hpp"
#include "utils/src/error.hpp"

namespace SQLite {
class Database;
}

namespace zv::service {

// Savepoint: nested work inside a transaction (or a transaction of its own when none is open)
// that is rolled back and released when destroyed unless released first. Rolling back always
// releases too, so the savepoint never stays on the connection.
class Savepoint {
 public:
  static Result<Savepoint> begin(SQLite::Database& conn);

  Savepoint(Savepoint&& other) noexcept
      : conn_(other.conn_),
        name_(std::move(other.name_)),
        active_(std::exchange(other.active_, false)) {}
  Savepoint& operator=(Savepoint&&) = delete;
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  ~Savepoint();

  // Keeps the work (it becomes part of the enclosing transaction, if any).
  Result<void> release();
  // Discards the work done since the savepoint began, then releases it.
  Result<void> rollback();

 private:
  Savepoint(SQLite::Database& conn, std::string name) : conn_(&conn), name_(std::move(name)) {}

  SQLite::Database* conn_;
  std::string name_;
  bool active_ = true;
};

// Runs `body(conn)` (returning a Result) inside a savepoint: released on success, rolled back
// and released on failure.
template <class F>
auto with_savepoint(SQLite::Database& conn, F&& body)
    -> std::invoke_result_t<F&, SQLite::Database&> {
  auto savepoint = ZV_TRY(Savepoint::begin(conn));
  auto result = catch_sqlite([&] { return body(conn); });
  if (!result) {
    ZV_TRY(savepoint.rollback());
    return result;
  }
  ZV_TRY(savepoint.release());
  return result;
}

}  // namespace zv::service
