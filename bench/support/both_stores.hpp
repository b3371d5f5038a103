#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zv::bench {

// StoreUnderTest: the store one half of a side-by-side benchmark runs on.
struct StoreUnderTest {
  std::string_view name;                      // "sqlite" or "postgresql"
  std::optional<std::string> postgresql_url;  // for ServiceBedOptions; none on SQLite
  // Processor seconds the database server has run so far: its postmaster and backends on
  // PostgreSQL; 0 on SQLite, whose work runs inside the benchmark's process.
  std::function<double()> server_seconds;
};

// Runs `half` on SQLite, then on a PostgreSQL cluster of its own on this machine, started with
// durable data (commits do not wait for the disk, as SQLite's NORMAL sync in WAL mode does not)
// and removed at the end.
void run_on_both_stores(const std::function<void(const StoreUnderTest&)>& half);

}  // namespace zv::bench
