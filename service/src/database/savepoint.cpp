#include "service/src/database/savepoint.hpp"

#include <atomic>
#include <cstdint>

#include "service/src/database/in_transaction.hpp"
#include "utils/src/log.hpp"

#include <SQLiteCpp/Database.h>
#include <fmt/format.h>

namespace zv::service {
namespace {

// Savepoint names are generated, never taken from input, so they can stand in the SQL text.
std::string next_savepoint_name() {
  static std::atomic<std::uint64_t> counter{0};
  return fmt::format("zv_savepoint_{}", counter.fetch_add(1, std::memory_order_relaxed));
}

}  // namespace

Result<Savepoint> Savepoint::begin(SQLite::Database& conn) {
  std::string name = next_savepoint_name();
  ZV_TRY(catch_sqlite([&] { conn.exec("SAVEPOINT " + name); }));
  return Savepoint(conn, std::move(name));
}

Savepoint::~Savepoint() {
  if (!active_) {
    return;
  }
  if (auto rolled_back = rollback(); !rolled_back) {
    log::error("zv_service::database", "Unable to roll back savepoint {}: {}", name_,
               rolled_back.error().debug());
  }
}

Result<void> Savepoint::release() {
  ZV_TRY(catch_sqlite([&] { conn_->exec("RELEASE " + name_); }));
  active_ = false;
  return {};
}

Result<void> Savepoint::rollback() {
  active_ = false;
  // After some errors SQLite has already rolled back the whole transaction, savepoints
  // included.
  if (!in_transaction(*conn_)) {
    return {};
  }
  return catch_sqlite([&] { conn_->exec("ROLLBACK TO " + name_ + "; RELEASE " + name_); });
}

}  // namespace zv::service
