/*
 * Drives an external cluster script with a 90-second limit, passing each subcommand and the state
 * directory. The script leaves files in that directory for the class to read: "url" after start,
 * and "cluster", which names the cluster directory whose data holds postmaster.pid.
 */
#include "testsupport/src/postgresql_test_cluster.hpp"

#include <chrono>
#include <stdexcept>

#include "utils/src/process_helpers/run_with_timeout.hpp"

#include <fmt/format.h>

namespace zv::testing {
namespace {

namespace ph = zv::utils::process_helpers;

}  // namespace

PostgresqlTestCluster::PostgresqlTestCluster() {
  run("start");
  // The url file exists only after "start" has succeeded, so it is read after run returns.
  url_ = read_line_file(state_ / "url");
}

PostgresqlTestCluster::~PostgresqlTestCluster() {
  try {
    // A destructor must not throw, so a failed stop is swallowed.
    run("stop");
  } catch (const std::exception&) {
    // Nothing more can be done here; the script removes what it can.
  }
}

int PostgresqlTestCluster::server_pid() const {
  const std::string cluster = read_line_file(state_ / "cluster");
  // The first line of postmaster.pid is the server's process id.
  return std::stoi(read_file(std::filesystem::path(cluster) / "data" / "postmaster.pid"));
}

void PostgresqlTestCluster::pause() {
  run("pause");
}

void PostgresqlTestCluster::resume() {
  run("resume");
}

void PostgresqlTestCluster::run(const std::string& command) const {
  const auto status = ph::run_with_timeout(
      ph::Command(ZV_POSTGRESQL_TEST_CLUSTER_SCRIPT).args({command, state_.path().string()}),
      std::chrono::seconds(90));
  if (!status || !status->success()) {
    // The process error is added only when the script could not be run. A script that ran but
    // failed gives just the command.
    throw std::runtime_error(fmt::format("postgresql-test-cluster {} failed{}", command,
                                         status ? "" : ": " + status.error().debug()));
  }
}

}  // namespace zv::testing
