#include "service/src/database/transaction.hpp"

#include "service/src/database/database_errors.hpp"
#include "service/src/database/in_transaction.hpp"
#include "service/src/database/savepoint.hpp"
#include "service/tests/database/sqlite_test_helpers.hpp"
#include "testsupport/src/temp_dir.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

namespace zv::service {
namespace {

using test::query_int;

class TransactionTest : public ::testing::Test {
 protected:
  TransactionTest() { conn_.exec("PRAGMA journal_mode = WAL; CREATE TABLE t (x INTEGER)"); }

  std::int64_t rows() { return query_int(conn_, "SELECT count(*) FROM t"); }
  std::int64_t rows_with(int x) {
    SQLite::Statement query(conn_, "SELECT count(*) FROM t WHERE x = ?");
    query.bind(1, x);
    query.executeStep();
    return query.getColumn(0).getInt64();
  }
  bool in_transaction() const { return service::in_transaction(conn_); }
  SQLite::Database other_connection() { return test::open_plain(path_.string()); }

  zv::testing::TempDir dir_;
  std::filesystem::path path_ = dir_ / "t.db";
  SQLite::Database conn_ = test::open_plain(path_.string());
};

TEST_F(TransactionTest, CommittedWorkIsKeptAndDroppedWorkRolledBack) {
  {
    auto tx = Transaction::deferred(conn_);
    ASSERT_TRUE(tx.has_value());
    conn_.exec("INSERT INTO t VALUES (1)");
    ASSERT_TRUE(tx->commit().has_value());
  }
  {
    auto tx = Transaction::immediate(conn_);
    ASSERT_TRUE(tx.has_value());
    conn_.exec("INSERT INTO t VALUES (2)");
  }
  EXPECT_FALSE(in_transaction());
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(rows_with(1), 1);
}

TEST_F(TransactionTest, ImmediateTakesTheWriteLockAtBegin) {
  auto other = other_connection();  // no busy wait: a held lock fails at once
  {
    auto deferred = Transaction::deferred(conn_);
    ASSERT_TRUE(deferred.has_value());
    auto second = Transaction::immediate(other);
    EXPECT_TRUE(second.has_value()) << "a deferred transaction holds no lock before it writes";
  }
  auto immediate = Transaction::immediate(conn_);
  ASSERT_TRUE(immediate.has_value());
  auto blocked = Transaction::immediate(other);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(is_busy(blocked.error()));
}

TEST_F(TransactionTest, WithTransactionCommitsOnSuccessAndRollsBackOnErrors) {
  auto value = with_transaction(conn_, TransactionBehavior::Immediate,
                                [](SQLite::Database& tx) -> Result<int> {
                                  tx.exec("INSERT INTO t VALUES (1)");
                                  return 7;
                                });
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, 7);

  auto failed = with_transaction(conn_, TransactionBehavior::Deferred,
                                 [](SQLite::Database& tx) -> Result<int> {
                                   tx.exec("INSERT INTO t VALUES (2)");
                                   return fail("validation failed");
                                 });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "validation failed");

  auto thrown = with_transaction(conn_, TransactionBehavior::Deferred,
                                 [](SQLite::Database& tx) -> Result<void> {
                                   tx.exec("INSERT INTO t VALUES (3)");
                                   tx.exec("INSERT INTO missing VALUES (3)");
                                   return {};
                                 });
  ASSERT_FALSE(thrown.has_value());
  EXPECT_NE(thrown.error().find<DatabaseError>(), nullptr);
  EXPECT_EQ(thrown.error().message(), "no such table: missing");

  EXPECT_FALSE(in_transaction());
  EXPECT_EQ(rows(), 1);
}

TEST_F(TransactionTest, BeginInsideAnOpenTransactionIsAnError) {
  auto outer = Transaction::deferred(conn_);
  ASSERT_TRUE(outer.has_value());
  auto inner = Transaction::deferred(conn_);
  ASSERT_FALSE(inner.has_value());
  EXPECT_NE(inner.error().message().find("within a transaction"), std::string::npos);
}

TEST_F(TransactionTest, SavepointRollbackReleasesItInsideATransaction) {
  auto tx = Transaction::immediate(conn_);
  ASSERT_TRUE(tx.has_value());
  conn_.exec("INSERT INTO t VALUES (1)");
  {
    auto savepoint = Savepoint::begin(conn_);
    ASSERT_TRUE(savepoint.has_value());
    conn_.exec("INSERT INTO t VALUES (2)");
    ASSERT_TRUE(savepoint->rollback().has_value());
  }
  conn_.exec("INSERT INTO t VALUES (3)");
  ASSERT_TRUE(tx->commit().has_value());
  EXPECT_FALSE(in_transaction()) << "a savepoint left behind would keep the transaction open";
  EXPECT_EQ(rows_with(1) + rows_with(3), 2);
  EXPECT_EQ(rows_with(2), 0);
}

TEST_F(TransactionTest, SavepointWithoutATransactionLeavesNoneOpen) {
  for (const bool explicit_rollback : {true, false}) {
    {
      auto savepoint = Savepoint::begin(conn_);
      ASSERT_TRUE(savepoint.has_value());
      conn_.exec("INSERT INTO t VALUES (2)");
      EXPECT_TRUE(in_transaction());
      if (explicit_rollback) {
        ASSERT_TRUE(savepoint->rollback().has_value());
      }
    }  // otherwise the destructor rolls back and releases
    EXPECT_FALSE(in_transaction());
    EXPECT_EQ(rows(), 0);
    // The write lock is free again for another connection.
    auto other = other_connection();
    EXPECT_TRUE(Transaction::immediate(other).has_value());
  }
}

TEST_F(TransactionTest, ReleasedSavepointBelongsToTheEnclosingTransaction) {
  {
    auto tx = Transaction::immediate(conn_);
    ASSERT_TRUE(tx.has_value());
    auto kept = with_savepoint(conn_, [](SQLite::Database& sp) -> Result<void> {
      sp.exec("INSERT INTO t VALUES (1)");
      return {};
    });
    ASSERT_TRUE(kept.has_value());
    auto failed = with_savepoint(conn_, [](SQLite::Database& sp) -> Result<void> {
      sp.exec("INSERT INTO t VALUES (2)");
      return fail("nested work failed");
    });
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(in_transaction());
    EXPECT_EQ(rows(), 1);
  }  // the enclosing transaction rolls back, taking the released savepoint's row with it
  EXPECT_EQ(rows(), 0);
}

}  // namespace
}  // namespace zv::service
