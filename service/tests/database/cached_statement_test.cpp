/*
 * Tests CachedStatement. On a pooled connection, a statement for a given SQL text is reused once
 * it has been released, and it comes back reset and unbound. Text that is still in use gets a
 * second statement, and the cache holds at most kCapacity entries. On a plain connection there is
 * no cache, and each use prepares anew. Each test works on a fresh SQLite file in a temporary
 * directory holding rows 1, 2 and 3.
 */
#include "service/src/database/cached_statement.hpp"

#include <filesystem>
#include <string>

#include "service/src/database/connection_pool.hpp"
#include "service/src/database/sqlite_truncation.hpp"
#include "service/tests/database/sqlite_test_helpers.hpp"
#include "testsupport/src/temp_dir.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zv::service {
namespace {

using namespace std::chrono_literals;

// File descriptors of this process open on `file` (a connection SQLite failed to close keeps
// its descriptors).
int descriptors_on(const std::filesystem::path& file) {
  // Reads every link under /proc/self/fd, which only exists on Linux. A link that cannot be read
  // yields an empty path and is not counted.
  int count = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(fd.path(), error) == file) {
      ++count;
    }
  }
  return count;
}

class CachedStatementTest : public ::testing::Test {
 protected:
  CachedStatementTest() {
    // Three rows, so `x > 1` counts 2 and a plain count(*) gives 3.
    conn_->exec("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1), (2), (3)");
  }

  zv::testing::TempDir dir_;
  std::filesystem::path path_ = dir_ / "cache.db";
  // Dereferences both results without checking them, so these tests assume that creating the pool
  // and checking out a connection succeed.
  std::shared_ptr<ConnectionPool> pool_ = *ConnectionPool::create(path_.string());
  PooledConnection conn_ = std::move(*pool_->get());
};

TEST_F(CachedStatementTest, PooledConnectionsReuseTheirStatements) {
  const std::string sql = "SELECT count(*) FROM t WHERE x > ?";
  SQLite::Statement* first = nullptr;
  {
    CachedStatement statement(*conn_, sql);
    statement->bind(1, 1);
    ASSERT_TRUE(statement->executeStep());
    EXPECT_EQ(statement->getColumn(0).getInt(), 2);
    // The address is kept so that the next use can show whether the same prepared statement came
    // back.
    first = &*statement;
  }
  CachedStatement again(*conn_, sql);
  EXPECT_EQ(&*again, first);
  // The second use starts at the first row again and with no bound values, so the count is 0
  // rather than the 2 seen before.
  ASSERT_TRUE(again->executeStep());  // reset and unbound: x > NULL matches nothing
  EXPECT_EQ(again->getColumn(0).getInt(), 0);
}

TEST_F(CachedStatementTest, SameSqlInUseTwiceGetsTwoStatements) {
  const std::string sql = "SELECT x FROM t ORDER BY x";
  CachedStatement outer(*conn_, sql);
  ASSERT_TRUE(outer->executeStep());
  // `outer` is still part way through its rows, so the cache must not hand out that statement
  // again.
  CachedStatement inner(*conn_, sql);
  EXPECT_NE(&*inner, &*outer);
  ASSERT_TRUE(inner->executeStep());
  EXPECT_EQ(inner->getColumn(0).getInt(), 1);
  ASSERT_TRUE(outer->executeStep());
  EXPECT_EQ(outer->getColumn(0).getInt(), 2);  // undisturbed by the inner one
}

TEST_F(CachedStatementTest, PlainConnectionsPrepareForEachUse) {
  auto plain = test::open_plain(path_.string());
  // A connection that did not come from the pool has no cache attached.
  EXPECT_EQ(StatementCache::of(plain), nullptr);
  CachedStatement statement(plain, "SELECT count(*) FROM t");
  ASSERT_TRUE(statement->executeStep());
  EXPECT_EQ(statement->getColumn(0).getInt(), 3);
}

TEST_F(CachedStatementTest, ReleasedStatementKeepsNoReadSnapshotOpen) {
  {
    CachedStatement statement(*conn_, "SELECT x FROM t");
    ASSERT_TRUE(statement->executeStep());  // rows left unread
  }
  auto writer = test::open_plain(path_.string());
  writer.exec("INSERT INTO t VALUES (4)");
  // A truncating checkpoint reports busy readers. A busy count of 0 shows that releasing the
  // statement reset it, even though rows were left unread.
  auto checkpoint = truncate_sqlite(writer, TruncationMode::Truncate);
  ASSERT_TRUE(checkpoint.has_value());
  EXPECT_EQ(checkpoint->busy, 0) << "a reader still holds an old snapshot";
}

TEST_F(CachedStatementTest, CacheStaysBoundedBySql) {
  // Uses kCapacity + 10 distinct SQL texts, each released at once, so the cache has to evict.
  for (std::size_t i = 0; i < StatementCache::kCapacity + 10; ++i) {
    CachedStatement statement(*conn_, fmt::format("SELECT {} FROM t", i));
  }
  EXPECT_LE(StatementCache::of(*conn_)->size(), StatementCache::kCapacity);
}

TEST(CachedStatementCloseTest, ConnectionsWithCachedStatementsCloseCompletely) {
  zv::testing::TempDir dir;
  const auto path = dir / "close.db";
  {
    auto pool = *ConnectionPool::create(path.string());
    auto conn = *pool->get();
    conn->exec("CREATE TABLE t (x)");
    { CachedStatement statement(*conn, "SELECT x FROM t"); }
    // The file is open while the pool holds the connection.
    EXPECT_GT(descriptors_on(path), 0);
  }  // the connection goes back to the pool, and the pool closes it
  // Zero descriptors means closing also dealt with the cached statements; otherwise SQLite would
  // have kept the connection and its descriptors open.
  EXPECT_EQ(descriptors_on(path), 0);
}

}  // namespace
}  // namespace zv::service
