#pragma once

#include <filesystem>
#include <string>

#include "testsupport/src/temp_dir.hpp"

namespace zv::testing {

// PostgresqlTestCluster: a PostgreSQL cluster of one test's own, for the tests that stop and
// start the database server under a running program (the shared cluster serves every other
// test and must stay up). Started by the constructor on a free loopback port, stopped and
// removed by the destructor, also when the test fails. Every call throws when the cluster
// script fails.
class PostgresqlTestCluster {
 public:
  PostgresqlTestCluster();
  ~PostgresqlTestCluster();
  PostgresqlTestCluster(const PostgresqlTestCluster&) = delete;
  PostgresqlTestCluster& operator=(const PostgresqlTestCluster&) = delete;

  // The URL of the cluster's "postgres" database.
  const std::string& url() const { return url_; }

  // The process id of the server (its postmaster), whose children are its backends.
  int server_pid() const;

  // Shuts the server down (fast: open connections are ended) and keeps its data.
  void pause();
  // Starts the paused server again on the same port.
  void resume();

 private:
  void run(const std::string& command) const;

  TempDir state_;
  std::string url_;
};

}  // namespace zv::testing
