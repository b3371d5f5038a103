#include "service/src/database/pooled_connection.hpp"

#include <utility>

#include "service/src/database/connection_pool.hpp"

#include <SQLiteCpp/Database.h>

namespace zv::service {

PoolEntry::PoolEntry(std::unique_ptr<SQLite::Database> connection,
                     std::chrono::steady_clock::time_point now)
    : conn(std::move(connection)),
      statements(std::make_unique<StatementCache>(*conn)),
      created_at(now),
      idle_since(now) {}

PoolEntry::~PoolEntry() {
  close();
}

PoolEntry::PoolEntry(PoolEntry&&) noexcept = default;

PoolEntry& PoolEntry::operator=(PoolEntry&& other) noexcept {
  if (this != &other) {
    close();
    conn = std::move(other.conn);
    statements = std::move(other.statements);
    created_at = other.created_at;
    idle_since = other.idle_since;
  }
  return *this;
}

void PoolEntry::close() {
  statements.reset();
  conn.reset();
}

PooledConnection::PooledConnection(std::shared_ptr<ConnectionPool> pool, PoolEntry entry)
    : pool_(std::move(pool)), entry_(std::move(entry)) {}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    give_back();
    pool_ = std::move(other.pool_);
    entry_ = std::move(other.entry_);
  }
  return *this;
}

PooledConnection::~PooledConnection() {
  give_back();
}

void PooledConnection::give_back() {
  if (pool_ && entry_.conn) {
    pool_->give_back(std::move(entry_));
  }
  entry_.close();
  pool_.reset();
}

}  // namespace zv::service
