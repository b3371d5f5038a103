#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/src/database/pooled_connection.hpp"
#include "utils/src/error.hpp"

namespace zv::service {

// PoolClock: where the pool reads the instants that connections age by.
using PoolClock = std::function<std::chrono::steady_clock::time_point()>;

// PoolOptions: the pool's limits. The defaults are the service's fixed settings; tests shorten
// the waits, and age connections with a clock of their own instead of sleeping.
struct PoolOptions {
  std::size_t max_size = 100;
  std::chrono::milliseconds idle_timeout{1};  // idle longer than this: closed at the next reap
  std::chrono::milliseconds reaper_interval{30'000};
  std::chrono::milliseconds max_lifetime{1'800'000};
  std::chrono::milliseconds checkout_timeout{30'000};
  bool test_on_checkout = true;
  // Measures idle time and lifetime. Waits (the checkout time-out, the reaper's interval) are
  // real time whatever this clock says.
  PoolClock clock = &std::chrono::steady_clock::now;
};

// PoolStatus: a snapshot of the pool for tests and diagnostics.
struct PoolStatus {
  std::size_t open = 0;  // idle, checked out, or being opened
  std::size_t idle = 0;
};

// ConnectionPool: SQLite connections to one file, opened on demand (none in advance) up to
// max_size, each prepared with ConnectionOptions. Idle connections are reused until a reaper
// pass closes them; a detached reaper thread runs that pass every reaper_interval and ends
// when the pool is destroyed.
class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
 public:
  static Result<std::shared_ptr<ConnectionPool>> create(std::string filename,
                                                        PoolOptions options = {});
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Checks a connection out, waiting at most checkout_timeout. Failures carry PoolError.
  Result<PooledConnection> get();

  // One reaper pass: closes idle connections past the idle timeout or their lifetime, as
  // measured by the pool's clock.
  void reap();

  PoolStatus status() const;
  const std::string& filename() const { return filename_; }

  struct ReaperSignal;

 private:
  friend class PooledConnection;

  // Grant: what a waiting checkout receives: an idle connection to try, or (when empty) a
  // reserved slot to open a new connection into.
  struct Grant {
    std::optional<PoolEntry> idle;
  };

  ConnectionPool(std::string filename, PoolOptions options);
  std::optional<Grant> wait_for_grant(std::chrono::steady_clock::time_point deadline);
  Result<PoolEntry> open_entry() const;
  Error timed_out(std::optional<Error> cause) const;
  bool usable(PoolEntry& entry, std::chrono::steady_clock::time_point now) const;
  bool expired(const PoolEntry& entry, std::chrono::steady_clock::time_point now) const;
  void give_back(PoolEntry entry);
  void forget_one();

  const std::string filename_;
  const PoolOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;  // an idle connection or a free slot appeared
  std::vector<PoolEntry> idle_;      // most recently returned last
  std::size_t open_ = 0;
  std::shared_ptr<ReaperSignal> reaper_;
};

}  // namespace zv::service
