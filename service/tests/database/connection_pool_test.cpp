#include "service/src/database/connection_pool.hpp"

#include <atomic>
#include <barrier>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "service/src/database/database_errors.hpp"
#include "service/src/database/transaction.hpp"
#include "service/tests/database/sqlite_test_helpers.hpp"
#include "testsupport/src/temp_dir.hpp"
#include "testsupport/src/wait_until.hpp"
#include "utils/src/log.hpp"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace zv::service {
namespace {

using namespace std::chrono_literals;
using test::query_int;
using test::query_text;

// ManualClock: a pool clock that moves only when the test says so (atomic, since the reaper
// thread may read it).
class ManualClock {
 public:
  // The tick count lives behind a shared atomic, so every clock made by pool_clock sees each
  // advance.
  void advance(std::chrono::steady_clock::duration by) { *ticks_ += by.count(); }
  PoolClock pool_clock() const {
    // The lambda holds its own copy of the shared pointer, so the pool's clock stays valid after
    // the ManualClock is gone. Time starts at the steady_clock epoch.
    return [ticks = ticks_] {
      return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(*ticks));
    };
  }

 private:
  std::shared_ptr<std::atomic<std::chrono::steady_clock::rep>> ticks_ =
      std::make_shared<std::atomic<std::chrono::steady_clock::rep>>(0);
};

class ConnectionPoolTest : public ::testing::Test {
 protected:
  // Every pool in a test uses the same file, pool.db, in that test's own temporary directory.
  std::shared_ptr<ConnectionPool> make_pool(PoolOptions options = {}) {
    auto pool = ConnectionPool::create((dir_ / "pool.db").string(), options);
    EXPECT_TRUE(pool.has_value());
    return *pool;
  }

  // A failed checkout is recorded without stopping the test, and the connection is moved out to
  // the caller.
  static PooledConnection checkout(ConnectionPool& pool) {
    auto conn = pool.get();
    EXPECT_TRUE(conn.has_value()) << conn.error().debug();
    return std::move(*conn);
  }

  zv::testing::TempDir dir_;
};

TEST_F(ConnectionPoolTest, NewConnectionsRunThePragmaBatch) {
  auto pool = make_pool();
  auto conn = checkout(*pool);
  EXPECT_EQ(query_int(*conn, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(query_int(*conn, "PRAGMA synchronous"), 1);  // NORMAL
  EXPECT_EQ(query_text(*conn, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query_int(*conn, "PRAGMA busy_timeout"), 60000);
}

TEST_F(ConnectionPoolTest, OpensNothingInAdvanceAndReusesReturnedConnections) {
  auto pool = make_pool();
  // Creating the pool opens nothing.
  EXPECT_EQ(pool->status().open, 0u);
  sqlite3* first = nullptr;
  {
    auto conn = checkout(*pool);
    first = conn->getHandle();
    EXPECT_EQ(pool->status().open, 1u);
    EXPECT_EQ(pool->status().idle, 0u);
  }
  EXPECT_EQ(pool->status().idle, 1u);
  auto again = checkout(*pool);
  // The same sqlite3 handle shows that the idle connection was handed out again rather than a new
  // one opened.
  EXPECT_EQ(again->getHandle(), first);
  EXPECT_EQ(pool->status().open, 1u);
}

TEST_F(ConnectionPoolTest, CheckoutWaitsForAConnectionToComeBack) {
  // With max_size 1, the second get must wait. The release comes after about 100 ms, well inside
  // the 10 s timeout.
  auto pool = make_pool({.max_size = 1, .checkout_timeout = 10s});
  auto held = std::make_unique<PooledConnection>(checkout(*pool));
  std::thread releaser([&] {
    std::this_thread::sleep_for(100ms);
    // Destroying the PooledConnection returns it to the pool, which lets the waiting get go on.
    held.reset();
  });
  auto conn = pool->get();
  releaser.join();
  ASSERT_TRUE(conn.has_value()) << conn.error().debug();
  EXPECT_EQ(pool->status().open, 1u);
}

TEST_F(ConnectionPoolTest, CheckoutTimesOutWithThePoolErrorKind) {
  auto pool = make_pool({.max_size = 1, .checkout_timeout = 100ms});
  auto held = checkout(*pool);
  auto conn = pool->get();
  ASSERT_FALSE(conn.has_value());
  EXPECT_NE(conn.error().find<PoolError>(), nullptr);
  // The message states the configured timeout in milliseconds.
  EXPECT_EQ(conn.error().message(), "Timed out waiting 100 ms for a database connection");
}

TEST_F(ConnectionPoolTest, ConcurrentBorrowersNeverExceedTheMaximum) {
  auto pool = make_pool({.max_size = 3, .checkout_timeout = 30s});
  std::atomic<int> borrowed{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 10; ++i) {
    threads.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        auto conn = checkout(*pool);
        // Records the highest number of connections borrowed at the same moment. On failure
        // compare_exchange_weak reloads `seen`, and the loop stops once the maximum already covers
        // `now`.
        const int now = ++borrowed;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Holds the connection briefly so that borrowers overlap and the max_size limit is
        // actually tested.
        std::this_thread::sleep_for(1ms);
        --borrowed;
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_LE(most.load(), 3);
  EXPECT_LE(pool->status().open, 3u);
}

TEST_F(ConnectionPoolTest, ReaperClosesIdleConnections) {
  auto pool = make_pool({.reaper_interval = 20ms});
  { auto conn = checkout(*pool); }
  // Uses the real clock: wait_until polls until the background reaper, run every 20 ms, has closed
  // the returned connection.
  EXPECT_TRUE(zv::testing::wait_until([&] { return pool->status().open == 0; }));
}

TEST_F(ConnectionPoolTest, ReapClosesOnlyConnectionsIdlePastTheTimeout) {
  ManualClock clock;
  // A one-hour reaper interval keeps the background reaper out of the test, so only the explicit
  // reap calls act.
  auto pool =
      make_pool({.idle_timeout = 1000ms, .reaper_interval = 1h, .clock = clock.pool_clock()});
  { auto conn = checkout(*pool); }
  clock.advance(1000ms);
  pool->reap();
  // At exactly 1000 ms idle the connection survives, so only idle time beyond the timeout counts
  // as expired.
  EXPECT_EQ(pool->status().idle, 1u) << "idle exactly as long as allowed";
  clock.advance(1ms);
  pool->reap();
  EXPECT_EQ(pool->status().open, 0u);
}

TEST_F(ConnectionPoolTest, ConnectionsPastTheirLifetimeAreReplaced) {
  ManualClock clock;
  auto pool = make_pool({.max_lifetime = 20ms, .clock = clock.pool_clock()});
  sqlite3* first = nullptr;
  {
    auto conn = checkout(*pool);
    first = conn->getHandle();
    // Time moves while the connection is checked out, so its age counts from when it was opened,
    // not from its last return. 19 ms is still under 20 ms.
    clock.advance(19ms);
  }
  EXPECT_EQ(pool->status().idle, 1u) << "still within its lifetime";
  {
    auto conn = checkout(*pool);
    EXPECT_EQ(conn->getHandle(), first);
    // This brings the age to exactly 20 ms, and the connection is closed on return. Unlike the
    // idle timeout, reaching the lifetime is enough.
    clock.advance(1ms);
  }
  EXPECT_EQ(pool->status().open, 0u);  // closed when it came back, not kept idle
  auto next = checkout(*pool);
  EXPECT_EQ(pool->status().open, 1u);
}

TEST_F(ConnectionPoolTest, ConnectionLeftInsideATransactionIsClosedAndItsWorkDiscarded) {
  auto pool = make_pool();
  {
    auto conn = checkout(*pool);
    conn->exec("CREATE TABLE t (x INTEGER)");
  }
  {
    auto conn = checkout(*pool);
    conn->exec("BEGIN IMMEDIATE");
    conn->exec("INSERT INTO t VALUES (1)");
  }  // returned without COMMIT
  // A connection returned with a transaction still open is closed rather than kept idle, so the
  // uncommitted insert is rolled back.
  EXPECT_EQ(pool->status().open, 0u);
  auto conn = checkout(*pool);
  EXPECT_EQ(query_int(*conn, "SELECT count(*) FROM t"), 0);
  // A nonzero autocommit flag shows that the new connection is not inside a transaction.
  EXPECT_NE(sqlite3_get_autocommit(conn->getHandle()), 0);
}

TEST_F(ConnectionPoolTest, CheckoutProbeLeavesNoStatementRunningOnAReusedConnection) {
  auto pool = make_pool();
  {
    auto conn = checkout(*pool);
    conn->exec("CREATE TABLE t (x INTEGER)");
  }
  auto conn = checkout(*pool);  // the idle connection again, probed on the way out
  sqlite3* handle = conn->getHandle();
  // Walks every statement prepared on the handle; none may still be stepping after checkout.
  for (sqlite3_stmt* statement = sqlite3_next_stmt(handle, nullptr); statement != nullptr;
       statement = sqlite3_next_stmt(handle, statement)) {
    EXPECT_EQ(sqlite3_stmt_busy(statement), 0) << sqlite3_sql(statement);
  }
  // No read snapshot is held either: a write made elsewhere is seen at once.
  SQLite::Database other((dir_ / "pool.db").string(), SQLite::OPEN_READWRITE);
  other.exec("INSERT INTO t VALUES (7)");
  EXPECT_EQ(query_int(*conn, "SELECT count(*) FROM t"), 1);
}

TEST_F(ConnectionPoolTest, UnopenableFileFailsAtOnceWithThePoolErrorKind) {
  zv::log::LogCapture logs;
  // The directory does not exist. Creating the pool still succeeds, because nothing is opened
  // until get.
  auto pool = ConnectionPool::create((dir_ / "missing" / "x.db").string(), {});
  ASSERT_TRUE(pool.has_value());
  auto conn = (*pool)->get();
  ASSERT_FALSE(conn.has_value());
  EXPECT_NE(conn.error().find<PoolError>(), nullptr);
  EXPECT_NE(conn.error().debug().find("unable to open database file"), std::string::npos)
      << conn.error().debug();
  EXPECT_TRUE(logs.contains("Unable to open a database connection to"));
  EXPECT_EQ((*pool)->status().open, 0u);
}

TEST_F(ConnectionPoolTest, ConnectionWhosePragmaBatchFailsIsRefused) {
  std::ofstream(dir_ / "pool.db") << std::string(4096, 'x');  // not an SQLite file
  auto pool = make_pool();
  auto conn = pool->get();
  ASSERT_FALSE(conn.has_value());
  EXPECT_NE(conn.error().find<PoolError>(), nullptr);
  const auto* cause = conn.error().find<DatabaseError>();
  ASSERT_NE(cause, nullptr);
  EXPECT_EQ(cause->code, SQLITE_NOTADB);
  EXPECT_EQ(pool->status().open, 0u);
}

TEST_F(ConnectionPoolTest, OpeningRetriesWhileAnotherConnectionLocksTheFile) {
  // Switching a file to WAL needs the lock that an exclusive transaction holds.
  auto holder = test::open_plain((dir_ / "pool.db").string());
  // Another connection holds an exclusive transaction, which blocks the pool's switch to WAL when
  // it opens a connection.
  holder.exec("CREATE TABLE t (x); BEGIN EXCLUSIVE");
  // The 200 ms timeout runs out while the lock is still held, so the busy error comes back wrapped
  // in a PoolError.
  auto short_wait = make_pool({.checkout_timeout = 200ms});
  auto refused = short_wait->get();
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find<PoolError>(), nullptr);
  EXPECT_TRUE(is_busy(refused.error())) << refused.error().debug();

  std::thread releaser([&] {
    std::this_thread::sleep_for(100ms);
    holder.exec("COMMIT");
  });
  // The patient pool keeps retrying until the commit about 100 ms later frees the file, and then
  // the switch to WAL succeeds.
  auto patient = make_pool({.checkout_timeout = 10s});
  auto conn = patient->get();
  releaser.join();
  ASSERT_TRUE(conn.has_value()) << conn.error().debug();
  EXPECT_EQ(query_text(**conn, "PRAGMA journal_mode"), "wal");
}

TEST_F(ConnectionPoolTest, WritersSerialiseSoNoIncrementIsLost) {
  auto pool = make_pool();
  checkout(*pool)->exec("CREATE TABLE counter (n INTEGER); INSERT INTO counter VALUES (0)");
  constexpr int kThreads = 8;
  constexpr int kIncrements = 40;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < kIncrements; ++j) {
        auto conn = checkout(*pool);
        // An immediate transaction takes the write lock at BEGIN, so each read-then-update runs
        // alone. 8 threads × 40 increments must give 320.
        auto done = with_transaction(*conn, TransactionBehavior::Immediate,
                                     [](SQLite::Database& tx) -> Result<void> {
                                       const auto n = query_int(tx, "SELECT n FROM counter");
                                       SQLite::Statement update(tx, "UPDATE counter SET n = ?");
                                       update.bind(1, static_cast<std::int64_t>(n + 1));
                                       update.exec();
                                       return {};
                                     });
        EXPECT_TRUE(done.has_value()) << done.error().debug();
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(query_int(*checkout(*pool), "SELECT n FROM counter"), kThreads * kIncrements);
}

TEST_F(ConnectionPoolTest, ReadersAreNotBlockedByAnOpenWriter) {
  auto pool = make_pool();
  checkout(*pool)->exec("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1)");
  auto writer = checkout(*pool);
  // The open immediate transaction holds the write lock, and the update below stays uncommitted.
  auto write = Transaction::immediate(*writer);
  ASSERT_TRUE(write.has_value());
  writer->exec("UPDATE t SET x = 2");

  // Reads on another connection while the write lock is held see the last committed state.
  std::thread reader([&] {
    auto conn = checkout(*pool);
    // Under WAL the reader is not blocked, and it sees the last committed value, 1, not the
    // pending 2.
    EXPECT_EQ(query_int(*conn, "SELECT x FROM t"), 1);
  });
  reader.join();

  ASSERT_TRUE(write->commit().has_value());
  // After the commit, a new checkout sees 2.
  EXPECT_EQ(query_int(*checkout(*pool), "SELECT x FROM t"), 2);
}

}  // namespace
}  // namespace zv::service
