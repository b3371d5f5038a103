#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv::testing {

// PostgresqlTestDatabase: a fresh, empty database in the test run's shared PostgreSQL cluster
// (testsupport/postgresql-test-cluster, started by CTest), dropped again when the object goes,
// so tests running side by side never see each other's rows. Construction throws when the
// cluster cannot be reached.
class PostgresqlTestDatabase {
 public:
  PostgresqlTestDatabase();
  ~PostgresqlTestDatabase();
  PostgresqlTestDatabase(const PostgresqlTestDatabase&) = delete;
  PostgresqlTestDatabase& operator=(const PostgresqlTestDatabase&) = delete;

  // The URL of the shared cluster's "postgres" database, or nothing when the test runs
  // outside CTest (ZV_TEST_POSTGRESQL_URL_FILE unset). Throws when the variable names a file
  // that holds no URL: the cluster was meant to be there and is not.
  static std::optional<std::string> cluster_url();

  // Runs one statement on the cluster's "postgres" database; throws on failure.
  static void execute_on_cluster(std::string_view sql);

  const std::string& name() const { return name_; }
  // The connection URL of this database (no password: the cluster trusts loopback).
  const std::string& url() const { return url_; }

 private:
  std::string name_;
  std::string url_;
};

}  // namespace zv::testing

// Skips the current test when no shared PostgreSQL cluster was started for it (the test binary
// run by hand, outside CTest).
#define ZV_SKIP_WITHOUT_POSTGRESQL()                                                    \
  do {                                                                                  \
    if (!::zv::testing::PostgresqlTestDatabase::cluster_url()) {                        \
      GTEST_SKIP() << "needs the shared PostgreSQL test cluster: run it through ctest"; \
    }                                                                                   \
  } while (false)
