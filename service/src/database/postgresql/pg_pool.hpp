#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/src/database/postgresql/pg_connection.hpp"
#include "utils/src/error.hpp"

namespace zv::service::postgresql {

// PgPoolOptions: the PostgreSQL pool's limits. Connections to a server are costly to open (a
// server process each), so idle ones are kept, unlike SQLite's; the server's own connection
// limit (100 by default) is shared with other nodes, so one node takes few.
struct PgPoolOptions {
  std::size_t max_size = 16;
  std::chrono::milliseconds checkout_timeout{30'000};
  std::chrono::milliseconds max_lifetime{1'800'000};
  // An idle connection unused for longer than this is probed before it is handed out: the
  // server may have restarted or dropped it meanwhile.
  std::chrono::milliseconds probe_after_idle{1'000};
};

class PgPool;

// PgPooledConnection: a connection borrowed from a PgPool for one unit of work; it goes back
// when this handle is destroyed, unless it broke or was left inside a transaction, in which
// case it is closed.
class PgPooledConnection {
 public:
  PgPooledConnection(std::shared_ptr<PgPool> pool, PgConnection conn,
                     std::chrono::steady_clock::time_point created_at);
  PgPooledConnection(PgPooledConnection&&) noexcept = default;
  PgPooledConnection& operator=(PgPooledConnection&&) = delete;
  ~PgPooledConnection();

  PgConnection& operator*() { return conn_; }
  PgConnection* operator->() { return &conn_; }

 private:
  std::shared_ptr<PgPool> pool_;
  PgConnection conn_;
  std::chrono::steady_clock::time_point created_at_;
};

// PgPool: libpq connections to one database URL, opened on demand up to max_size and kept
// while idle. A broken connection is closed when it comes back, so after the server restarts
// each unit of work gets a fresh connection without the service restarting.
class PgPool : public std::enable_shared_from_this<PgPool> {
 public:
  static std::shared_ptr<PgPool> create(std::string url, PgPoolOptions options = {});

  // Checks a connection out, waiting at most checkout_timeout for a free one; a connection
  // that cannot be opened is an error at once (the caller's loop retries later).
  Result<PgPooledConnection> get();

  std::size_t open_connections() const;
  const std::string& url() const { return url_; }

 private:
  friend class PgPooledConnection;
  struct Idle {
    PgConnection conn;
    std::chrono::steady_clock::time_point created_at;
    std::chrono::steady_clock::time_point idle_since;
  };

  PgPool(std::string url, PgPoolOptions options);
  std::optional<Idle> wait_for_turn(std::chrono::steady_clock::time_point deadline, bool& reserved);
  bool usable(Idle& idle, std::chrono::steady_clock::time_point now) const;
  void give_back(PgConnection conn, std::chrono::steady_clock::time_point created_at);
  void forget_one();

  const std::string url_;
  const PgPoolOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Idle> idle_;  // most recently returned last
  std::size_t open_ = 0;
};

}  // namespace zv::service::postgresql
