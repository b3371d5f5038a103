#include "service/src/database/postgresql/pg_connection.hpp"

#include <array>
#include <utility>

#include "service/src/database/postgresql/pg_error.hpp"

#include <fmt/format.h>
#include <libpq-fe.h>

namespace zv::service::postgresql {
namespace {

// Without a limit, a host that drops packets holds start-up or a loop for minutes; a URL may
// still set its own connect_timeout, which wins.
constexpr const char* kConnectTimeoutSeconds = "10";

struct OptionsFree {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

std::string option_or(const PQconninfoOption* options, std::string_view keyword,
                      std::string_view fallback) {
  for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (option->keyword == keyword && option->val != nullptr && option->val[0] != '\0') {
      return option->val;
    }
  }
  return std::string(fallback);
}

bool succeeded(const PGresult* result) {
  const ExecStatusType status = PQresultStatus(result);
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

}  // namespace

std::string describe_target(const std::string& url) {
  char* parse_error = nullptr;
  const std::unique_ptr<PQconninfoOption, OptionsFree> options(
      PQconninfoParse(url.c_str(), &parse_error));
  if (!options) {
    PQfreemem(parse_error);
    return "a database whose URL cannot be read";
  }
  const std::string user = option_or(options.get(), "user", "");
  const std::string database = option_or(options.get(), "dbname", user.empty() ? "" : user);
  return fmt::format("database {:?} on host {} port {}", database,
                     option_or(options.get(), "host", "localhost"),
                     option_or(options.get(), "port", "5432"));
}

void PgConnection::Finish::operator()(pg_conn* conn) const {
  PQfinish(conn);
}

PgConnection::PgConnection(pg_conn* conn) : conn_(conn) {}

PgConnection::~PgConnection() = default;

Result<PgConnection> PgConnection::connect(const std::string& url) {
  // Later entries win over earlier ones, and the URL is expanded in place of "dbname".
  const std::array<const char*, 4> keywords = {"connect_timeout", "fallback_application_name",
                                               "dbname", nullptr};
  const std::array<const char*, 4> values = {kConnectTimeoutSeconds, "zanvil-alerts", url.c_str(),
                                             nullptr};
  PgConnection connection(PQconnectdbParams(keywords.data(), values.data(), 1));
  pg_conn* conn = connection.conn_.get();
  if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
    std::string reason = conn != nullptr ? PQerrorMessage(conn) : "out of memory";
    while (!reason.empty() && reason.back() == '\n') {
      reason.pop_back();
    }
    return fail(
        Error(PgError{"", true, std::move(reason)})
            .context(fmt::format("Unable to connect to the PostgreSQL {}", describe_target(url))));
  }
  return connection;
}

Result<const std::string*> PgConnection::prepared_name(std::string_view sql, int param_count) {
  const std::string key(sql);
  if (const auto found = prepared_.find(key); found != prepared_.end()) {
    return &found->second;
  }
  std::string name = fmt::format("s{}", prepared_.size());
  const std::unique_ptr<PGresult, decltype(&PQclear)> prepared(
      PQprepare(conn_.get(), name.c_str(), key.c_str(), param_count, nullptr), &PQclear);
  if (!succeeded(prepared.get())) {
    return fail(statement_error(conn_.get(), prepared.get()));
  }
  return &prepared_.emplace(key, std::move(name)).first->second;
}

Result<PgResult> PgConnection::execute(std::string_view sql, const PgParams& params) {
  if (params.holds_nul()) {
    // The SQLSTATE PostgreSQL gives text it cannot store.
    return fail(Error(PgError{"22021", false, "a text value holds a NUL byte"}));
  }
  const int count = static_cast<int>(params.size());
  const std::string* name = ZV_TRY(prepared_name(sql, count));
  const std::vector<const char*> values = params.pointers();
  PGresult* raw =
      PQexecPrepared(conn_.get(), name->c_str(), count, values.data(), nullptr, nullptr, 0);
  PgResult result(raw);
  if (!succeeded(raw)) {
    return fail(statement_error(conn_.get(), raw));
  }
  return result;
}

Result<void> PgConnection::execute_script(std::string_view sql) {
  const std::unique_ptr<PGresult, decltype(&PQclear)> result(
      PQexec(conn_.get(), std::string(sql).c_str()), &PQclear);
  if (!succeeded(result.get())) {
    return fail(statement_error(conn_.get(), result.get()));
  }
  return {};
}

bool PgConnection::answers() {
  const std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(conn_.get(), ""), &PQclear);
  return PQresultStatus(result.get()) == PGRES_EMPTY_QUERY;
}

bool PgConnection::broken() const {
  return PQstatus(conn_.get()) != CONNECTION_OK;
}

bool PgConnection::in_transaction() const {
  return PQtransactionStatus(conn_.get()) != PQTRANS_IDLE;
}

}  // namespace zv::service::postgresql
