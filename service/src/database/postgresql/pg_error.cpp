#include "service/src/database/postgresql/pg_error.hpp"

#include <libpq-fe.h>

namespace zv::service::postgresql {
namespace {

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

Error statement_error(pg_conn* conn, const pg_result* result) {
  const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  const char* message = result != nullptr ? PQresultErrorMessage(result) : nullptr;
  std::string what =
      trimmed(message != nullptr && message[0] != '\0' ? message : PQerrorMessage(conn));
  const bool lost = PQstatus(conn) == CONNECTION_BAD;
  return Error(PgError{state != nullptr ? state : "", lost, std::move(what)});
}

bool has_sqlstate(const Error& error, std::string_view sqlstate) {
  const auto* pg = error.find<PgError>();
  return pg != nullptr && pg->sqlstate == sqlstate;
}

}  // namespace zv::service::postgresql
