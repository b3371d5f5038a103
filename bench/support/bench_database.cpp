/*
 * Gives benchmarks plain SQL on whichever store a bed runs: open uses PostgreSQL when the bed has
 * a PostgreSQL url, otherwise a pooled SQLite connection from the bed. The SQLite side keeps each
 * statement prepared under its text and binds values to the names $1, $2, …; the PostgreSQL side
 * sends them as text parameters. Both turn each result cell into text, or nullopt for NULL, and
 * integer reads the first cell of a query.
 */
#include "bench/support/bench_database.hpp"

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "bench/support/or_stop.hpp"
#include "bench/support/service_bed.hpp"
#include "service/src/database/connection_pool.hpp"
#include "service/src/database/postgresql/pg_connection.hpp"
#include "utils/src/error.hpp"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

namespace zv::bench {
namespace {

using zv::service::postgresql::PgConnection;
using zv::service::postgresql::PgParams;

class SqliteBenchDatabase : public BenchDatabase {
 public:
  // The pooled connection is held for the object's whole life, and all its statements run on it.
  explicit SqliteBenchDatabase(zv::service::PooledConnection conn) : conn_(std::move(conn)) {}

  void run(std::string_view sql, const std::vector<std::string>& values) override {
    prepared(sql, values).exec();
  }

  Rows query(std::string_view sql, const std::vector<std::string>& values) override {
    SQLite::Statement& statement = prepared(sql, values);
    Rows rows;
    // Rows are read until the statement is done; the next call to prepared resets it for reuse.
    while (statement.executeStep()) {
      auto& row = rows.emplace_back();
      for (int column = 0; column < statement.getColumnCount(); ++column) {
        const SQLite::Column value = statement.getColumn(column);
        row.push_back(value.isNull() ? std::nullopt
                                     : std::optional<std::string>(value.getString()));
      }
    }
    return rows;
  }

 private:
  // Kept prepared by text, as the program's own statements are: set-ups run one statement
  // hundreds of thousands of times.
  SQLite::Statement& prepared(std::string_view sql, const std::vector<std::string>& values) {
    // operator[] makes an empty slot on first use, which the check below fills with a freshly
    // prepared statement.
    auto& statement = statements_[std::string(sql)];
    if (!statement) {
      statement = std::make_unique<SQLite::Statement>(*conn_, std::string(sql));
    }
    statement->reset();
    // Clearing old bindings stops a value from a previous call from lingering when fewer values
    // are passed this time.
    statement->clearBindings();
    for (std::size_t i = 0; i < values.size(); ++i) {
      // Value i is bound under the name $(i+1), so the first value fills $1.
      statement->bind(fmt::format("${}", i + 1), values[i]);
    }
    return *statement;
  }

  zv::service::PooledConnection conn_;
  std::unordered_map<std::string, std::unique_ptr<SQLite::Statement>> statements_;
};

class PostgresqlBenchDatabase : public BenchDatabase {
 public:
  explicit PostgresqlBenchDatabase(PgConnection conn) : conn_(std::move(conn)) {}

  // run is query with the rows dropped, so a failure stops the benchmark the same way.
  void run(std::string_view sql, const std::vector<std::string>& values) override {
    (void)query(sql, values);
  }

  Rows query(std::string_view sql, const std::vector<std::string>& values) override {
    PgParams params;
    for (const std::string& value : values) {
      params.text(value);
    }
    // A failed statement stops the benchmark, with the SQL text before the error.
    const auto result = or_stop(conn_.execute(sql, params), std::string(sql));
    Rows rows;
    for (int row = 0; row < result.rows(); ++row) {
      auto& out = rows.emplace_back();
      for (int column = 0; column < result.columns(); ++column) {
        out.push_back(result.optional_text(row, column));
      }
    }
    return rows;
  }

 private:
  PgConnection conn_;
};

}  // namespace

std::int64_t BenchDatabase::integer(std::string_view sql, const std::vector<std::string>& values) {
  const Rows rows = query(sql, values);
  // Stops on no rows, an empty row or a NULL first cell; std::stoll throws if the text is not a
  // number.
  if (rows.empty() || rows.front().empty() || !rows.front().front()) {
    zv::fatal(fmt::format("no number from {}", sql));
  }
  return std::stoll(*rows.front().front());
}

std::unique_ptr<BenchDatabase> BenchDatabase::open(const ServiceBed& bed) {
  if (bed.postgresql_url()) {
    return std::make_unique<PostgresqlBenchDatabase>(
        or_stop(PgConnection::connect(*bed.postgresql_url()), "connection"));
  }
  return std::make_unique<SqliteBenchDatabase>(
      or_stop(bed.database().get_sqlite_conn(), "connection"));
}

}  // namespace zv::bench
