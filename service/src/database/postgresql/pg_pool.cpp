/*
 * Hands out PostgreSQL connections to one URL, with at most max_size open at once, and reuses idle
 * ones. get asks wait_for_turn, under the mutex, for either an idle connection or a reserved slot,
 * then checks or opens the connection outside the lock. Each PgPooledConnection keeps the pool
 * alive through a shared_ptr and returns its connection through give_back when destroyed. A
 * connection closed instead, whether on return, on a failed check or on a failed open, frees its
 * slot through forget_one. open_ counts idle, checked-out and being-opened connections together,
 * and changed_ wakes one waiter whenever a connection or slot becomes free.
 */
#include "service/src/database/postgresql/pg_pool.hpp"

#include <optional>
#include <utility>

#include "service/src/database/database_errors.hpp"
#include "utils/src/log.hpp"

#include <fmt/format.h>

namespace zv::service::postgresql {
namespace {

constexpr std::string_view kTarget = "zv_service::database";
using Clock = std::chrono::steady_clock;

}  // namespace

PgPooledConnection::PgPooledConnection(std::shared_ptr<PgPool> pool, PgConnection conn,
                                       Clock::time_point created_at)
    : pool_(std::move(pool)), conn_(std::move(conn)), created_at_(created_at) {}

PgPooledConnection::~PgPooledConnection() {
  // A moved-from handle has a null pool_, because moving a shared_ptr leaves it empty, so only the
  // last owner returns the connection.
  if (pool_) {
    pool_->give_back(std::move(conn_), created_at_);
  }
}

PgPool::PgPool(std::string url, PgPoolOptions options) : url_(std::move(url)), options_(options) {}

std::shared_ptr<PgPool> PgPool::create(std::string url, PgPoolOptions options) {
  // The constructor is private, so make_shared cannot reach it; the pool must live in a shared_ptr
  // for shared_from_this in get to work.
  return std::shared_ptr<PgPool>(new PgPool(std::move(url), options));
}

Result<PgPooledConnection> PgPool::get() {
  // One deadline covers the whole call, so looping past a stale idle connection does not extend
  // the wait.
  const auto deadline = Clock::now() + options_.checkout_timeout;
  while (true) {
    bool reserved = false;
    std::optional<Idle> idle = wait_for_turn(deadline, reserved);
    if (idle) {
      if (usable(*idle, Clock::now())) {
        return PgPooledConnection(shared_from_this(), std::move(idle->conn), idle->created_at);
      }
      // Dropping the optional destroys the stale connection before its slot is released and the
      // loop tries again.
      idle.reset();
      forget_one();
      continue;
    }
    if (!reserved) {
      return fail(Error(PoolError{fmt::format("Timed out waiting {} ms for a database connection",
                                              options_.checkout_timeout.count())}));
    }
    // Opened outside the lock, into the slot wait_for_turn already counted in open_, so a slow
    // connect does not block other callers.
    auto opened = PgConnection::connect(url_);
    if (!opened) {
      forget_one();
      return fail(
          std::move(opened.error()).context(PoolError{"Unable to open a database connection"}));
    }
    return PgPooledConnection(shared_from_this(), std::move(*opened), Clock::now());
  }
}

std::optional<PgPool::Idle> PgPool::wait_for_turn(Clock::time_point deadline, bool& reserved) {
  std::unique_lock lock(mutex_);
  // Wakes when an idle connection exists or a slot is free; coming back with neither means the
  // deadline passed.
  const bool granted = changed_.wait_until(
      lock, deadline, [&] { return !idle_.empty() || open_ < options_.max_size; });
  if (!granted) {
    return std::nullopt;
  }
  // idle_ is kept oldest first, so back() is the most recently returned connection.
  if (!idle_.empty()) {
    Idle idle = std::move(idle_.back());
    idle_.pop_back();
    return idle;
  }
  ++open_;  // the slot the caller opens a connection into
  reserved = true;
  return std::nullopt;
}

bool PgPool::usable(Idle& idle, Clock::time_point now) const {
  if (now - idle.created_at >= options_.max_lifetime || idle.conn.broken()) {
    return false;
  }
  // With the default 1000 ms, a connection returned 400 ms ago is handed out unprobed, while one
  // idle for 2 s is checked with answers().
  if (now - idle.idle_since < options_.probe_after_idle) {
    return true;
  }
  return idle.conn.answers();
}

void PgPool::give_back(PgConnection conn, Clock::time_point created_at) {
  const auto now = Clock::now();
  // A connection still inside a transaction would carry its open state to the next borrower, so it
  // is closed instead of reused.
  if (conn.broken() || conn.in_transaction() || now - created_at >= options_.max_lifetime) {
    if (!conn.broken() && conn.in_transaction()) {
      log::warn(kTarget, "A database connection came back inside an open transaction; closing it");
    }
    forget_one();
    return;  // `conn` closes here
  }
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(Idle{std::move(conn), created_at, now});
  }
  // Notified after the lock is released, so the woken waiter can take the mutex at once.
  changed_.notify_one();
}

void PgPool::forget_one() {
  {
    std::lock_guard lock(mutex_);
    --open_;
  }
  changed_.notify_one();
}

std::size_t PgPool::open_connections() const {
  std::lock_guard lock(mutex_);
  return open_;
}

}  // namespace zv::service::postgresql
