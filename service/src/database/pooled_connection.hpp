#pragma once

#include <chrono>
#include <memory>

#include "service/src/database/statement_cache.hpp"

namespace SQLite {
class Database;
}

namespace zv::service {

class ConnectionPool;

// PoolEntry: one open connection owned by the pool, its statement cache, and the instants the
// pool's lifetime and idle rules are measured from. The cache always goes before the
// connection: SQLite refuses to close a connection that still has statements.
struct PoolEntry {
  std::unique_ptr<SQLite::Database> conn;
  std::unique_ptr<StatementCache> statements;
  std::chrono::steady_clock::time_point created_at;
  std::chrono::steady_clock::time_point idle_since;

  PoolEntry(std::unique_ptr<SQLite::Database> connection,
            std::chrono::steady_clock::time_point now);
  ~PoolEntry();
  PoolEntry(PoolEntry&&) noexcept;
  PoolEntry& operator=(PoolEntry&& other) noexcept;

  // Finalises the cached statements, then closes the connection.
  void close();
};

// PooledConnection: a connection borrowed from the pool for one unit of work; it goes back to
// the pool when this handle is destroyed. Use it from one thread at a time.
class PooledConnection {
 public:
  PooledConnection(std::shared_ptr<ConnectionPool> pool, PoolEntry entry);
  PooledConnection(PooledConnection&& other) noexcept = default;
  PooledConnection& operator=(PooledConnection&& other) noexcept;
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;
  ~PooledConnection();

  SQLite::Database& get() const { return *entry_.conn; }
  SQLite::Database& operator*() const { return get(); }
  SQLite::Database* operator->() const { return &get(); }

 private:
  void give_back();

  std::shared_ptr<ConnectionPool> pool_;  // keeps the pool alive while the connection is out
  PoolEntry entry_;                       // its conn is null once given back or moved from
};

}  // namespace zv::service
