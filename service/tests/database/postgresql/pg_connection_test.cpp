#include "service/src/database/postgresql/pg_connection.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "service/src/database/database_errors.hpp"
#include "service/src/database/postgresql/pg_error.hpp"
#include "service/src/database/postgresql/pg_pool.hpp"
#include "service/src/database/postgresql/pg_transaction.hpp"
#include "testsupport/src/postgresql_test_database.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zv::service::postgresql {
namespace {

using zv::testing::PostgresqlTestDatabase;

class PostgreSqlConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    ZV_SKIP_WITHOUT_POSTGRESQL();
    database_.emplace();
    conn_.emplace(PgConnection::connect(database_->url()).value());
  }

  std::optional<PostgresqlTestDatabase> database_;
  std::optional<PgConnection> conn_;
};

TEST_F(PostgreSqlConnection, ValuesComeBackAsTheyWereBound) {
  ASSERT_TRUE(
      conn_->execute_script("CREATE TABLE t (s TEXT, d DOUBLE PRECISION, i BIGINT, "
                            "b BOOLEAN)"));
  const double reals[] = {0.1,  1e-300,    1734567890.123456,
                          -0.0, 1.0 / 3.0, std::numeric_limits<double>::max()};
  for (const double real : reals) {
    ASSERT_TRUE(conn_->execute(
        "INSERT INTO t VALUES ($1, $2, $3, $4)",
        PgParams().text("é\t'\";--").real(real).integer(-(1LL << 62)).boolean(true)));
    const PgResult row =
        conn_->execute("SELECT s, d, i, b FROM t WHERE d = $1", PgParams().real(real)).value();
    ASSERT_EQ(row.rows(), 1) << real;
    EXPECT_EQ(row.text(0, 0), "é\t'\";--");
    EXPECT_EQ(row.real(0, 1).value(), real);
    EXPECT_EQ(std::signbit(row.real(0, 1).value()), std::signbit(real));
    EXPECT_EQ(row.integer(0, 2).value(), -(1LL << 62));
    EXPECT_TRUE(row.boolean(0, 3).value());
    ASSERT_TRUE(conn_->execute("DELETE FROM t"));
  }
  ASSERT_TRUE(conn_->execute("INSERT INTO t VALUES ($1, $2, NULL, NULL)",
                             PgParams().null().optional_real(std::nullopt)));
  const PgResult nulls = conn_->execute("SELECT s, d FROM t").value();
  EXPECT_TRUE(nulls.is_null(0, 0));
  EXPECT_EQ(nulls.optional_text(0, 0), std::nullopt);
  EXPECT_FALSE(nulls.real(0, 1)) << "an empty value is not a number";
}

TEST_F(PostgreSqlConnection, FailuresCarryTheirSqlStateAndLeaveTheConnectionUsable) {
  ASSERT_TRUE(conn_->execute_script("CREATE TABLE t (id TEXT PRIMARY KEY)"));
  ASSERT_TRUE(conn_->execute("INSERT INTO t VALUES ($1)", PgParams().text("a")));
  const auto duplicate = conn_->execute("INSERT INTO t VALUES ($1)", PgParams().text("a"));
  ASSERT_FALSE(duplicate);
  EXPECT_TRUE(has_sqlstate(duplicate.error(), "23505")) << duplicate.error().debug();
  EXPECT_FALSE(duplicate.error().find<PgError>()->connection_lost);

  const auto broken = conn_->execute("SELEC 1");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(has_sqlstate(broken.error(), "42601")) << broken.error().debug();
  EXPECT_FALSE(conn_->broken());
  EXPECT_EQ(conn_->execute("SELECT count(*) FROM t")->integer(0, 0).value(), 1);
}

// libpq takes values as C strings: a NUL would silently shorten the value ("a\0b" would
// find "a"), so the statement is refused instead.
TEST_F(PostgreSqlConnection, ATextValueWithANulByteIsRefusedNotShortened) {
  ASSERT_TRUE(conn_->execute_script("CREATE TABLE t (id TEXT); INSERT INTO t VALUES ('a')"));
  const auto refused = conn_->execute("SELECT count(*) FROM t WHERE id = $1",
                                      PgParams().text(std::string("a\0b", 3)));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(has_sqlstate(refused.error(), "22021")) << refused.error().debug();
}

TEST_F(PostgreSqlConnection, TransactionsRollBackUnlessCommitted) {
  ASSERT_TRUE(conn_->execute_script("CREATE TABLE t (id TEXT)"));
  {
    auto transaction = PgTransaction::begin(*conn_).value();
    ASSERT_TRUE(conn_->execute("INSERT INTO t VALUES ($1)", PgParams().text("dropped")));
  }
  {
    auto transaction = PgTransaction::begin(*conn_).value();
    ASSERT_TRUE(conn_->execute("INSERT INTO t VALUES ($1)", PgParams().text("kept")));
    ASSERT_TRUE(transaction.commit());
  }
  EXPECT_FALSE(conn_->in_transaction());
  const PgResult rows = conn_->execute("SELECT id FROM t").value();
  ASSERT_EQ(rows.rows(), 1);
  EXPECT_EQ(rows.text(0, 0), "kept");
}

TEST(PostgreSqlConnect, AFailureNamesHostAndDatabaseButNeverThePassword) {
  // Port 1 on loopback: nothing listens there.
  const auto refused =
      PgConnection::connect("postgresql://alerts:s3cret@127.0.0.1:1/alertsdb?password=two");
  ASSERT_FALSE(refused);
  const std::string text = refused.error().debug();
  EXPECT_NE(text.find(R"(database "alertsdb" on host 127.0.0.1 port 1)"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  EXPECT_EQ(text.find("two"), std::string::npos) << text;
  EXPECT_TRUE(refused.error().find<PgError>()->connection_lost);

  EXPECT_EQ(describe_target("postgresql:///alerts"),
            R"(database "alerts" on host localhost port 5432)");
  EXPECT_EQ(describe_target("not a url ="), "a database whose URL cannot be read");
}

class PostgreSqlPool : public PostgreSqlConnection {
 protected:
  // The server process behind the pool's next connection; the connection goes back at once.
  static std::string backend_pid(PgPool& pool) {
    auto conn = pool.get().value();
    return std::string(conn->execute("SELECT pg_backend_pid()::text")->text(0, 0));
  }
  // Ends that server process (as a server restart would) and waits until it is gone.
  void terminate(const std::string& pid) {
    ASSERT_TRUE(conn_->execute("SELECT pg_terminate_backend($1::int, 5000)", PgParams().text(pid)));
  }
};

TEST_F(PostgreSqlPool, AConnectionTheServerDroppedIsReplacedByTheNextCheckout) {
  const auto pool = PgPool::create(database_->url(), PgPoolOptions{.max_size = 1});
  const std::string first_pid = backend_pid(*pool);
  terminate(first_pid);
  {
    auto conn = pool->get().value();
    const auto failed = conn->execute("SELECT 1");
    ASSERT_FALSE(failed) << "the dropped connection was handed out before it was probed";
    EXPECT_TRUE(failed.error().find<PgError>()->connection_lost);
  }
  EXPECT_EQ(pool->open_connections(), 0u) << "a broken connection does not go back";
  EXPECT_NE(backend_pid(*pool), first_pid);
}

TEST_F(PostgreSqlPool, IdleConnectionsAreProbedAfterAPause) {
  const auto pool = PgPool::create(
      database_->url(),
      PgPoolOptions{.max_size = 1, .probe_after_idle = std::chrono::milliseconds(0)});
  const std::string first_pid = backend_pid(*pool);
  terminate(first_pid);
  EXPECT_NE(backend_pid(*pool), first_pid) << "the probe found the dropped connection";
}

TEST_F(PostgreSqlPool, AConnectionLeftInATransactionIsClosedAndCheckoutsWaitForAFreeSlot) {
  const auto pool = PgPool::create(
      database_->url(),
      PgPoolOptions{.max_size = 1, .checkout_timeout = std::chrono::milliseconds(50)});
  {
    auto conn = pool->get().value();
    ASSERT_TRUE(conn->execute_script("BEGIN"));
    const auto waited = pool->get();
    ASSERT_FALSE(waited);
    EXPECT_NE(waited.error().find<PoolError>(), nullptr) << waited.error().debug();
  }
  EXPECT_EQ(pool->open_connections(), 0u);
  auto conn = pool->get().value();
  EXPECT_FALSE(conn->in_transaction());
}

TEST_F(PostgreSqlPool, AnUnreachableServerFailsTheCheckoutAtOnceAndFreesTheSlot) {
  const auto pool = PgPool::create("postgresql://127.0.0.1:1/none", PgPoolOptions{.max_size = 1});
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto refused = pool->get();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find<PoolError>(), nullptr);
  }
  EXPECT_EQ(pool->open_connections(), 0u);
}

}  // namespace
}  // namespace zv::service::postgresql
