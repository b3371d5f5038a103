#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "service/src/database/connection_pool.hpp"
#include "service/src/database/database.hpp"
#include "service/src/database/pooled_connection.hpp"
#include "utils/src/error.hpp"

namespace zv::service {

// DatabasePool: the running connection pool of one database description. It is made at
// start-up and opens nothing then: the pool itself is created by the first request for a
// connection, and the description's client is checked on every request, so a configuration
// that names another kind of database starts and refuses each unit of work instead.
class DatabasePool {
 public:
  explicit DatabasePool(Database description, PoolOptions options = {});
  DatabasePool(const DatabasePool&) = delete;
  DatabasePool& operator=(const DatabasePool&) = delete;

  // A pooled connection for one unit of work, given back when released. Concurrent first
  // callers wait for the one creation of the pool; a failed creation is returned and tried
  // again by the next call.
  Result<PooledConnection> get_sqlite_conn() const;

  // The pool if a request has created it, else null.
  std::shared_ptr<ConnectionPool> current() const { return pool_.load(); }
  const Database& description() const { return description_; }

 private:
  Result<std::shared_ptr<ConnectionPool>> get_or_create() const;

  const Database description_;
  const PoolOptions options_;
  mutable std::mutex creating_;
  mutable std::atomic<std::shared_ptr<ConnectionPool>> pool_;
};

}  // namespace zv::service
