#include "service/src/database/sqlite_truncation.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "service/src/database/connection_pool.hpp"
#include "service/src/database/database_errors.hpp"
#include "service/tests/database/sqlite_test_helpers.hpp"
#include "testsupport/src/temp_dir.hpp"
#include "testsupport/src/wait_until.hpp"
#include "utils/src/log.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

namespace zv::service {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kWalWarning =
    " bytes in size. Consider restarting the service to trigger PRAGMA wal_checkpoint(TRUNCATE) "
    "or manual sqlite intervention";

class SqliteTruncationTest : public ::testing::Test {
 protected:
  SqliteTruncationTest() { zv::log::set_filter(zv::log::Filter::at_level(zv::log::Level::Trace)); }
  ~SqliteTruncationTest() override {
    zv::log::set_filter(zv::log::Filter::at_level(zv::log::Level::Info));
  }

  // A database in WAL mode with committed pages in its WAL. A pooled connection stays open:
  // the last connection to close would checkpoint and remove the WAL.
  std::string wal_database() {
    pool_ = *ConnectionPool::create(db_path_.string());
    keeper_.emplace(std::move(*pool_->get()));
    (*keeper_)->exec("CREATE TABLE t (x); INSERT INTO t VALUES (randomblob(10000))");
    return db_path_.string();
  }

  zv::testing::TempDir dir_;
  std::filesystem::path db_path_ = dir_ / "t.db";
  std::shared_ptr<ConnectionPool> pool_;
  std::optional<PooledConnection> keeper_;
};

TEST_F(SqliteTruncationTest, ModesPrintTheirNames) {
  EXPECT_EQ(fmt::format("{}", TruncationMode::Passive), "Passive");
  EXPECT_EQ(fmt::format("{}", TruncationMode::Truncate), "Truncate");
}

TEST_F(SqliteTruncationTest, CheckpointsReportTheWalAndTruncateEmptiesIt) {
  const auto path = wal_database();
  auto conn = test::open_plain(path);
  zv::log::LogCapture logs;
  auto passive = truncate_sqlite(conn, TruncationMode::Passive);
  ASSERT_TRUE(passive.has_value()) << passive.error().debug();
  EXPECT_EQ(passive->busy, 0);
  EXPECT_GT(passive->log, 0);
  EXPECT_EQ(passive->checkpointed, passive->log);
  EXPECT_TRUE(logs.contains(
      fmt::format("Checkpointed database with mode Passive. Busy=0, log={}", passive->log)));

  auto truncated = truncate_sqlite(conn, TruncationMode::Truncate);
  ASSERT_TRUE(truncated.has_value());
  EXPECT_EQ(truncated->busy, 0);
  EXPECT_EQ(std::filesystem::file_size(path + "-wal"), 0u);
}

TEST_F(SqliteTruncationTest, WalSizeIsReportedAndWarnedAboutAboveOneGibibyte) {
  auto conn = test::open_plain(wal_database());
  const struct {
    std::uintmax_t size;
    bool warns;
  } cases[] = {{0, false}, {4096, false}, {kWalWarnBytes, false}, {kWalWarnBytes + 1, true}};
  for (const auto& c : cases) {
    // A sparse stand-in that no connection uses as its WAL.
    const auto wal = dir_ / "other.db-wal";
    std::ofstream(wal).close();
    std::filesystem::resize_file(wal, c.size);
    zv::log::LogCapture logs;
    truncation_pass(conn, wal);
    EXPECT_TRUE(logs.contains(fmt::format("WAL size is {} bytes", c.size))) << c.size;
    EXPECT_EQ(logs.contains(fmt::format("WAL is more than {}{}", c.size, kWalWarning)), c.warns)
        << c.size;
  }
}

TEST_F(SqliteTruncationTest, MissingWalCountsAsEmpty) {
  auto conn = test::open_plain(wal_database());
  zv::log::LogCapture logs;
  truncation_pass(conn, dir_ / "deleted.db-wal");
  EXPECT_TRUE(logs.contains("WAL size is 0 bytes"));
  EXPECT_FALSE(logs.contains("WAL is more than"));
  EXPECT_FALSE(logs.contains("Unable to get WAL size"));
}

// Past the threshold the pass empties the WAL with a TRUNCATE checkpoint. A reader that holds a
// snapshot in the WAL blocks it for at most the busy wait; a later pass, after the reader has
// left, empties it. Below the threshold only passive checkpoints run.
TEST_F(SqliteTruncationTest, AWalPastTheThresholdIsTruncatedOnceReadersLeave) {
  const auto path = wal_database();
  const std::filesystem::path wal = path + "-wal";
  auto conn = test::open_plain(path);
  const TruncationOptions options{.truncate_above = 4096, .busy_wait = 50ms};
  auto reader = test::open_plain(path);
  reader.exec("BEGIN");
  SQLite::Statement read(reader, "SELECT count(*) FROM t");
  ASSERT_TRUE(read.executeStep());
  (*keeper_)->exec("INSERT INTO t VALUES (randomblob(10000))");
  const auto before = std::filesystem::file_size(wal);
  ASSERT_GT(before, 4096u);

  zv::log::LogCapture blocked;
  const auto start = std::chrono::steady_clock::now();
  truncation_pass(conn, wal, options);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the busy wait is bounded";
  EXPECT_TRUE(blocked.contains(
      fmt::format("WAL of {} bytes is past 4096 bytes; TRUNCATE checkpoint was blocked by other "
                  "connections for 50 ms and is tried again at the next pass; WAL now {} bytes",
                  before, before)));
  EXPECT_EQ(std::filesystem::file_size(wal), before);

  read.reset();
  reader.exec("COMMIT");
  zv::log::LogCapture emptied;
  truncation_pass(conn, wal, options);
  EXPECT_TRUE(emptied.contains(fmt::format(
      "WAL of {} bytes is past 4096 bytes; TRUNCATE checkpoint emptied it: 0 bytes", before)));
  EXPECT_EQ(std::filesystem::file_size(wal), 0u);
  EXPECT_TRUE(emptied.contains("WAL size is"));

  zv::log::LogCapture quiet;
  truncation_pass(conn, wal, options);
  EXPECT_FALSE(quiet.contains("is past"));
  // The connection is left without a busy wait: its passive checkpoints never wait.
  reader.exec("BEGIN IMMEDIATE");
  const auto passive_start = std::chrono::steady_clock::now();
  EXPECT_FALSE(catch_sqlite([&] { conn.exec("BEGIN IMMEDIATE"); }).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - passive_start, 40ms);
  reader.exec("ROLLBACK");
}

TEST_F(SqliteTruncationTest, FailuresAreLoggedAndThePassGoesOn) {
  std::ofstream(db_path_) << std::string(4096, 'x');  // not an SQLite file
  auto conn = test::open_plain(db_path_.string());
  const auto file = dir_.write("plain-file", "");
  zv::log::LogCapture logs;
  truncation_pass(conn, file / "under-a-file-wal");
  EXPECT_TRUE(logs.contains("Sqlite truncation failed because file is not a database"));
  EXPECT_TRUE(logs.contains("Unable to get WAL size: "));
  EXPECT_FALSE(logs.contains("WAL size is"));
}

TEST_F(SqliteTruncationTest, ThreadStartsAndKeepsCheckpointing) {
  const auto path = wal_database();
  zv::log::LogCapture logs;
  ASSERT_TRUE(spawn_truncation_thread(path, test::open_plain(path)));
  EXPECT_TRUE(zv::testing::wait_until([&] { return logs.count("WAL size is") >= 2; }));
  EXPECT_TRUE(logs.contains("Sqlite truncation thread started"));
}

}  // namespace
}  // namespace zv::service
