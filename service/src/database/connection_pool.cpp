#include "service/src/database/connection_pool.hpp"

#include <algorithm>
#include <exception>
#include <iterator>
#include <optional>
#include <thread>
#include <utility>

#include "service/src/database/cached_statement.hpp"
#include "service/src/database/connection_options.hpp"
#include "service/src/database/database_errors.hpp"
#include "service/src/database/in_transaction.hpp"
#include "utils/src/log.hpp"
#include "utils/src/thread_guard.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

namespace zv::service {
namespace {

constexpr std::string_view kTarget = "zv_service::database";
// Pause before opening again after a connection could not set WAL mode because another
// connection held the lock (only possible while the journal mode is first switched).
constexpr auto kBusyRetryPause = std::chrono::milliseconds(10);

using Clock = std::chrono::steady_clock;

const std::string kProbe = "SELECT 1";

// The probe stays prepared in the connection's statement cache: compiling it anew at every
// checkout cost more than the rest of the checkout.
bool answers_probe(SQLite::Database& conn) {
  try {
    CachedStatement probe(conn, kProbe);
    return probe->tryExecuteStep() == SQLITE_ROW;
  } catch (const SQLite::Exception&) {
    return false;
  }
}

}  // namespace

// ReaperSignal: shared by the pool and its reaper thread, so the thread never touches a pool
// that is gone: the pool sets `stop` when it is destroyed.
struct ConnectionPool::ReaperSignal {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
};

namespace {

// The reaper thread's body: a reap every interval until the pool is destroyed.
void run_reaper(std::weak_ptr<ConnectionPool> weak_pool,
                std::shared_ptr<ConnectionPool::ReaperSignal> signal,
                std::chrono::milliseconds interval) {
  std::unique_lock lock(signal->mutex);
  while (!signal->wake.wait_for(lock, interval, [&] { return signal->stop; })) {
    lock.unlock();
    if (auto pool = weak_pool.lock()) {
      pool->reap();
    }
    lock.lock();
  }
}

}  // namespace

ConnectionPool::ConnectionPool(std::string filename, PoolOptions options)
    : filename_(std::move(filename)),
      options_(options),
      reaper_(std::make_shared<ReaperSignal>()) {}

Result<std::shared_ptr<ConnectionPool>> ConnectionPool::create(std::string filename,
                                                               PoolOptions options) {
  std::shared_ptr<ConnectionPool> pool(new ConnectionPool(std::move(filename), options));
  auto reaper = utils::spawn_guarded_thread(
      "connection pool reaper",
      [weak_pool = std::weak_ptr<ConnectionPool>(pool), signal = pool->reaper_,
       interval = options.reaper_interval] { run_reaper(weak_pool, signal, interval); });
  if (!reaper) {
    return fail(std::move(reaper).error().context("starting the connection pool reaper"));
  }
  return pool;
}

ConnectionPool::~ConnectionPool() {
  {
    std::lock_guard lock(reaper_->mutex);
    reaper_->stop = true;
  }
  reaper_->wake.notify_all();
}

Result<PooledConnection> ConnectionPool::get() {
  const auto deadline = Clock::now() + options_.checkout_timeout;
  std::optional<Error> last_busy;
  while (true) {
    std::optional<Grant> grant = wait_for_grant(deadline);
    if (!grant) {
      return fail(timed_out(std::move(last_busy)));
    }
    if (grant->idle) {
      if (usable(*grant->idle, options_.clock())) {
        return PooledConnection(shared_from_this(), std::move(*grant->idle));
      }
      grant->idle->close();
      forget_one();
      continue;
    }
    Result<PoolEntry> opened = open_entry();
    if (opened) {
      return PooledConnection(shared_from_this(), std::move(*opened));
    }
    forget_one();
    if (!is_busy(opened.error())) {
      log::error(kTarget, "Unable to open a database connection to {}: {}", filename_,
                 opened.error().debug());
      return fail(
          std::move(opened.error()).context(PoolError{"Unable to open a database connection"}));
    }
    log::debug(kTarget, "Database busy while opening a connection: {}", opened.error());
    last_busy = std::move(opened.error());
    if (Clock::now() + kBusyRetryPause >= deadline) {
      return fail(timed_out(std::move(last_busy)));
    }
    std::this_thread::sleep_for(kBusyRetryPause);
  }
}

Error ConnectionPool::timed_out(std::optional<Error> cause) const {
  Error error = cause ? std::move(*cause) : Error("no connection became free");
  return std::move(error).context(PoolError{fmt::format(
      "Timed out waiting {} ms for a database connection", options_.checkout_timeout.count())});
}

std::optional<ConnectionPool::Grant> ConnectionPool::wait_for_grant(
    std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  const bool granted = changed_.wait_until(
      lock, deadline, [&] { return !idle_.empty() || open_ < options_.max_size; });
  if (!granted) {
    return std::nullopt;
  }
  if (!idle_.empty()) {
    Grant grant{std::move(idle_.back())};
    idle_.pop_back();
    return grant;
  }
  ++open_;  // reserves the slot that the caller opens a connection into
  return Grant{};
}

Result<PoolEntry> ConnectionPool::open_entry() const {
  auto conn = ZV_TRY(catch_sqlite([&] {
    return std::make_unique<SQLite::Database>(filename_,
                                              SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  }));
  ZV_TRY(ConnectionOptions::on_acquire(*conn));
  return PoolEntry(std::move(conn), options_.clock());
}

bool ConnectionPool::expired(const PoolEntry& entry, Clock::time_point now) const {
  return now - entry.created_at >= options_.max_lifetime;
}

bool ConnectionPool::usable(PoolEntry& entry, Clock::time_point now) const {
  if (expired(entry, now)) {
    return false;
  }
  return !options_.test_on_checkout || answers_probe(*entry.conn);
}

void ConnectionPool::give_back(PoolEntry entry) {
  const auto now = options_.clock();
  // A connection left inside a transaction would hand its locks and half-done work to the
  // next borrower; closing it rolls the transaction back instead.
  const bool left_open = in_transaction(*entry.conn);
  if (left_open) {
    log::warn(kTarget, "A database connection came back inside an open transaction; closing it");
  }
  if (left_open || expired(entry, now)) {
    entry.close();
    forget_one();
    return;
  }
  entry.idle_since = now;
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(entry));
  }
  changed_.notify_one();
}

void ConnectionPool::forget_one() {
  {
    std::lock_guard lock(mutex_);
    --open_;
  }
  changed_.notify_one();
}

void ConnectionPool::reap() {
  std::vector<PoolEntry> closing;
  {
    std::lock_guard lock(mutex_);
    const auto now = options_.clock();
    const auto keep_end = std::stable_partition(idle_.begin(), idle_.end(), [&](const auto& e) {
      return now - e.idle_since <= options_.idle_timeout && !expired(e, now);
    });
    std::move(keep_end, idle_.end(), std::back_inserter(closing));
    idle_.erase(keep_end, idle_.end());
    open_ -= closing.size();
  }
  if (!closing.empty()) {
    changed_.notify_all();
  }
}  // the closed connections are finalised here, outside the lock

PoolStatus ConnectionPool::status() const {
  std::lock_guard lock(mutex_);
  return PoolStatus{open_, idle_.size()};
}

}  // namespace zv::service
