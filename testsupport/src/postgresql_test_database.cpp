/*
 * Creates a database of this object's own in the shared cluster, whose URL is read from the file
 * that ZV_TEST_POSTGRESQL_URL_FILE names. Each statement opens its own libpq connection to the
 * cluster's postgres database. The new database's URL is the cluster URL with its last path
 * segment replaced by the new name.
 */
#include "testsupport/src/postgresql_test_database.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "testsupport/src/temp_dir.hpp"

#include <fmt/format.h>
#include <libpq-fe.h>

namespace zv::testing {
namespace {

// The leading slash is part of the suffix, which matters for the URL arithmetic in the
// constructor.
constexpr std::string_view kClusterDatabase = "/postgres";

struct ConnectionCloser {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct ResultClearer {
  void operator()(PGresult* result) const { PQclear(result); }
};

std::string unique_name() {
  static std::atomic<int> counter{0};
  // The process id keeps names apart across processes running side by side, and the counter keeps
  // them apart within one process. The result has only lower-case letters, digits and underscores,
  // so it can appear unquoted in SQL.
  return fmt::format("zv_test_{}_{}", ::getpid(), counter.fetch_add(1));
}

}  // namespace

std::optional<std::string> PostgresqlTestDatabase::cluster_url() {
  const char* file = std::getenv("ZV_TEST_POSTGRESQL_URL_FILE");
  if (file == nullptr) {
    return std::nullopt;
  }
  std::string url = read_line_file(file);
  // The suffix check is what the header promises: a file without a cluster URL throws instead of
  // returning nothing.
  if (!url.ends_with(kClusterDatabase)) {
    throw std::runtime_error(fmt::format(
        "{} holds no cluster URL: did the postgresql_test_cluster_start test run?", file));
  }
  return url;
}

void PostgresqlTestDatabase::execute_on_cluster(std::string_view sql) {
  const auto url = cluster_url();
  if (!url) {
    throw std::runtime_error("no PostgreSQL test cluster (ZV_TEST_POSTGRESQL_URL_FILE unset)");
  }
  // PQconnectdb hands back a connection object even when connecting fails, and the unique_ptr
  // finishes it on every path.
  const std::unique_ptr<PGconn, ConnectionCloser> conn(PQconnectdb(url->c_str()));
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    throw std::runtime_error(
        fmt::format("cannot reach the PostgreSQL test cluster: {}", PQerrorMessage(conn.get())));
  }
  const std::unique_ptr<PGresult, ResultClearer> result(
      PQexec(conn.get(), std::string(sql).c_str()));
  // Commands such as CREATE and DROP report COMMAND_OK, while queries that return rows report
  // TUPLES_OK.
  if (PQresultStatus(result.get()) != PGRES_COMMAND_OK &&
      PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
    throw std::runtime_error(fmt::format("{}: {}", sql, PQerrorMessage(conn.get())));
  }
}

PostgresqlTestDatabase::PostgresqlTestDatabase() : name_(unique_name()) {
  const auto cluster = cluster_url();
  if (!cluster) {
    throw std::runtime_error("no PostgreSQL test cluster (ZV_TEST_POSTGRESQL_URL_FILE unset)");
  }
  execute_on_cluster(fmt::format("CREATE DATABASE {}", name_));
  url_ = cluster->substr(0, cluster->size() - kClusterDatabase.size() + 1) + name_;
}

PostgresqlTestDatabase::~PostgresqlTestDatabase() {
  // Errors are swallowed because a destructor must not throw.
  try {
    // FORCE: a connection a failed test left open must not keep the database.
    execute_on_cluster(fmt::format("DROP DATABASE IF EXISTS {} WITH (FORCE)", name_));
  } catch (const std::exception&) {
    // The cluster goes at the end of the run anyway.
  }
}

}  // namespace zv::testing
