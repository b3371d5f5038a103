#pragma once

#include <string>

#include "utils/src/error.hpp"

struct pg_conn;
struct pg_result;

namespace zv::service::postgresql {

// PgError: a PostgreSQL call failed. `sqlstate` tells a unique violation ("23505") from a
// serialization failure ("40001") or a server going away (class "08", "57P01"...);
// `connection_lost` says the connection itself is gone and must not be used again.
struct PgError {
  std::string sqlstate;
  bool connection_lost = false;
  std::string what;
  std::string message() const { return what; }
};

// The error of a failed statement on `conn` (`result` may be null when libpq made none).
Error statement_error(pg_conn* conn, const pg_result* result);

// True when the error carries a PgError with this SQLSTATE.
bool has_sqlstate(const Error& error, std::string_view sqlstate);

}  // namespace zv::service::postgresql
