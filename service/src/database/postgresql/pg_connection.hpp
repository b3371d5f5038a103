#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "service/src/database/postgresql/pg_params.hpp"
#include "service/src/database/postgresql/pg_result.hpp"
#include "utils/src/error.hpp"

struct pg_conn;

namespace zv::service::postgresql {

// Where a connection URL points, for messages: `database "alerts" on host db.example port 5432`
// (libpq's defaults filled in). Never the user's password; an URL libpq cannot read is
// described as such.
std::string describe_target(const std::string& url);

// PgConnection: one open libpq connection. Statements with parameters are prepared on first
// use and kept prepared for the life of the connection, so a statement a loop runs each pass
// is parsed and planned once per connection. Use it from one thread at a time.
class PgConnection {
 public:
  // Opens a connection to `url` (a libpq URI or keyword/value string). A failure names the host
  // and the database, never the password.
  static Result<PgConnection> connect(const std::string& url);

  PgConnection(PgConnection&&) noexcept = default;
  PgConnection& operator=(PgConnection&&) noexcept = default;
  ~PgConnection();

  // Runs one statement with its parameters ($1, $2, ...).
  Result<PgResult> execute(std::string_view sql, const PgParams& params = {});
  // Runs a script of several statements without parameters (a migration), as one request.
  Result<void> execute_script(std::string_view sql);

  // One round trip to the server with an empty statement: false when the connection is gone.
  bool answers();
  // The server went away or the connection broke: it cannot be used again.
  bool broken() const;
  // A transaction is open (or failed and not yet rolled back).
  bool in_transaction() const;

 private:
  struct Finish {
    void operator()(pg_conn* conn) const;
  };
  explicit PgConnection(pg_conn* conn);
  Result<const std::string*> prepared_name(std::string_view sql, int param_count);

  std::unique_ptr<pg_conn, Finish> conn_;
  std::unordered_map<std::string, std::string> prepared_;  // SQL text -> statement name
};

}  // namespace zv::service::postgresql
