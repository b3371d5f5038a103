#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "service/src/database/connection_pool.hpp"
#include "service/src/database/database.hpp"
#include "service/src/database/pooled_connection.hpp"
#include "service/src/database/writer_gate.hpp"
#include "utils/src/error.hpp"

namespace zv::service {

// WriterConnection: a pooled connection for one unit of work that writes, together with the
// writer's turn at the database's gate; the turn ends before the connection goes back.
class WriterConnection {
 public:
  WriterConnection(PooledConnection conn, WriterGate::Turn turn)
      : conn_(std::move(conn)), turn_(std::move(turn)) {}

  SQLite::Database& operator*() const { return *conn_; }
  SQLite::Database* operator->() const { return conn_.operator->(); }

 private:
  PooledConnection conn_;
  WriterGate::Turn turn_;
};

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

  // A connection for a unit of work that writes: taken from the pool first, then the writer
  // waits for its turn at the gate, so that no turn is held while a connection is awaited.
  Result<WriterConnection> get_writer_conn() const;

  // The gate every writer of this database passes (WriterGate); readers do not.
  WriterGate& writer_gate() const { return writer_gate_; }

  // The pool if a request has created it, else null.
  std::shared_ptr<ConnectionPool> current() const { return pool_.load(); }
  const Database& description() const { return description_; }

 private:
  Result<std::shared_ptr<ConnectionPool>> get_or_create() const;

  const Database description_;
  const PoolOptions options_;
  mutable std::mutex creating_;
  mutable std::atomic<std::shared_ptr<ConnectionPool>> pool_;
  mutable WriterGate writer_gate_;
};

}  // namespace zv::service
