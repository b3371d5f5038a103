/*
 * Sets ZV_POSTGRESQL_DURABLE before creating the cluster, then runs the SQLite half and afterwards
 * the PostgreSQL half, which reads the server's CPU time from its process tree; the cluster lives
 * until both halves return.
 */
#include "bench/support/both_stores.hpp"

#include <stdlib.h>

#include "bench/support/thread_cpu.hpp"
#include "testsupport/src/postgresql_test_cluster.hpp"

namespace zv::bench {

void run_on_both_stores(const std::function<void(const StoreUnderTest&)>& half) {
  setenv("ZV_POSTGRESQL_DURABLE", "1", 1);
  const zv::testing::PostgresqlTestCluster cluster;
  half({.name = "sqlite", .postgresql_url = std::nullopt, .server_seconds = [] { return 0.0; }});
  half({.name = "postgresql", .postgresql_url = cluster.url(), .server_seconds = [&] {
          return process_tree_seconds(cluster.server_pid());
        }});
}

}  // namespace zv::bench
