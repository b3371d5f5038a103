/*
 * Tests `update_in_keyset_batches` against a live PostgreSQL test database. Each test creates a
 * table and describes it with a `PgKeysetBatches`: the key columns and their types, the SET
 * clause, the condition for rows to change, the condition for rows to count, and the batch size.
 * It then runs the update with a leading parameter and checks the changed-row total, every
 * progress call and the resulting values. The fixture skips when PostgreSQL is unavailable;
 * otherwise it opens a fresh database and connection for each test.
 */
#include "alerts/src/store/postgresql/pg_keyset_batches.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "service/src/database/postgresql/pg_connection.hpp"
#include "testsupport/src/postgresql_test_database.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zanvil::alerts::store::postgresql {
namespace {

using zv::service::postgresql::PgConnection;
using zv::service::postgresql::PgParams;
using Progress = std::vector<std::pair<std::int64_t, std::int64_t>>;

class KeysetBatchesPostgreSqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The database and connection are only created after the skip check, so a skipped test never
    // tries to connect.
    ZV_SKIP_WITHOUT_POSTGRESQL();
    database_.emplace();
    conn_.emplace(PgConnection::connect(database_->url()).value());
  }

  void run(std::string_view sql) { ASSERT_TRUE(conn_->execute_script(sql)) << sql; }

  std::vector<std::string> column(std::string_view sql) {
    const auto rows = conn_->execute(sql).value();
    std::vector<std::string> values;
    for (int row = 0; row < rows.rows(); ++row) {
      values.emplace_back(rows.text(row, 0));
    }
    return values;
  }

  // Records every (done, total) progress call in `progress`. A failed update records a test
  // failure with the error's debug text and returns -1, so the caller's count comparison fails
  // too.
  std::int64_t update(const PgKeysetBatches& batches, const PgParams& leading, Progress& progress) {
    const auto changed = update_in_keyset_batches(
        *conn_, batches, leading,
        [&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); });
    EXPECT_TRUE(changed.has_value()) << changed.error().debug();
    return changed.value_or(-1);
  }

  std::optional<zv::testing::PostgresqlTestDatabase> database_;
  std::optional<PgConnection> conn_;
};

// Keys of two columns, a batch of three: every row is reached once in key order, the
// condition and the leading value apply, and the progress counts the selected rows.
TEST_F(KeysetBatchesPostgreSqlTest, ACompositeKeyIsWorkedThroughInBatchesOfItsOrder) {
  run("CREATE TABLE rows (a BIGINT NOT NULL, b TEXT COLLATE \"C\" NOT NULL, v DOUBLE "
      "PRECISION, PRIMARY KEY (a, b))");
  // Within a = 1 the texts sort by byte: "B" < "a" < "aa" < "b". (1, 'a') has its value already.
  run("INSERT INTO rows VALUES (1, 'b', NULL), (1, 'a', 1), (1, 'B', NULL), (1, 'aa', NULL), "
      "(2, 'a', NULL), (-5, 'z', NULL), (3, '', NULL)");
  const PgKeysetBatches batches{
      .table = "rows",
      .key = {{.name = "a", .type = "bigint"}, {.name = "b", .type = "text"}},
      .set = "v = $1::double precision + a",
      .changes = "v IS NULL",
      .counts = "v IS NULL",
      .batch_rows = 3,
  };
  Progress progress;
  // Six rows have v NULL. In key order (-5,'z'), (1,'B'), (1,'a') form batch one, which has 2
  // counted rows because (1,'a') already has a value. (1,'aa'), (1,'b'), (2,'a') bring the total
  // to 5, and (3,'') makes 6. Each changed v is 0.5 + a, so (-5,'z') becomes -4.5.
  EXPECT_EQ(update(batches, PgParams().real(0.5), progress), 6);
  EXPECT_EQ(progress, (Progress{{2, 6}, {5, 6}, {6, 6}}));
  EXPECT_EQ(column("SELECT v FROM rows ORDER BY a, b"),
            (std::vector<std::string>{"-4.5", "1.5", "1", "1.5", "1.5", "2.5", "3.5"}));

  progress.clear();
  EXPECT_EQ(update(batches, PgParams().real(0.5), progress), 0) << "nothing left to change";
  // The table still splits into three batches of its seven rows, but no row matches any more, so
  // each batch reports zero done out of a zero total.
  EXPECT_EQ(progress, (Progress{{0, 0}, {0, 0}, {0, 0}}));
}

TEST_F(KeysetBatchesPostgreSqlTest, ATextKeyFollowsByteOrderAndAnEmptyTableHasNoBatch) {
  run("CREATE TABLE items (id TEXT COLLATE \"C\" PRIMARY KEY, n BIGINT)");
  const PgKeysetBatches batches{.table = "items",
                                .key = {{.name = "id", .type = "text"}},
                                .set = "n = $1::bigint",
                                .changes = "TRUE",
                                .counts = "TRUE",
                                .batch_rows = 2};
  Progress progress;
  // An empty table gives no batch at all, so the callback is never called. This differs from the
  // run above, where rows exist but none match.
  EXPECT_EQ(update(batches, PgParams().integer(7), progress), 0);
  EXPECT_TRUE(progress.empty());

  run("INSERT INTO items VALUES ('b', 0), ('A', 0), ('a', 0), ('é', 0), ('', 0)");
  EXPECT_EQ(update(batches, PgParams().integer(7), progress), 5);
  // The five ids sort byte-wise as '' < 'A' < 'a' < 'b' < 'é', since the multibyte 'é' sorts after
  // the ASCII letters. Batches of two therefore report 2, 4 and then 5.
  EXPECT_EQ(progress, (Progress{{2, 5}, {4, 5}, {5, 5}}));
  EXPECT_EQ(column("SELECT count(*) FROM items WHERE n = 7"), (std::vector<std::string>{"5"}));
}

}  // namespace
}  // namespace zanvil::alerts::store::postgresql
