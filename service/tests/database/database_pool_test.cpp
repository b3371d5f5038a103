#include "service/src/database/database_pool.hpp"

#include <barrier>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/src/temp_dir.hpp"
#include "utils/src/error_kinds.hpp"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

namespace zv::service {
namespace {

class DatabasePoolTest : public ::testing::Test {
 protected:
  Database database() const { return Database::new_((dir_ / "alerts.db").string()); }

  zv::testing::TempDir dir_;
};

TEST_F(DatabasePoolTest, OpensNothingBeforeTheFirstRequest) {
  const DatabasePool pool(database());
  EXPECT_EQ(pool.current(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "alerts.db"));
  {
    auto conn = pool.get_sqlite_conn();
    ASSERT_TRUE(conn.has_value()) << conn.error().debug();
  }
  ASSERT_NE(pool.current(), nullptr);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "alerts.db"));
  EXPECT_EQ(pool.description(), database());
}

TEST_F(DatabasePoolTest, ClientOtherThanSqlite3IsRefusedOnEveryRequest) {
  for (const std::string client : {"mysql", "", "SQLite3", "sqlite3 "}) {
    Database settings = database();
    settings.client = client;
    const DatabasePool pool(settings);
    for (int request = 0; request < 2; ++request) {
      auto conn = pool.get_sqlite_conn();
      ASSERT_FALSE(conn.has_value()) << client;
      const auto* invalid = conn.error().find<utils::InvalidArgError>();
      ASSERT_NE(invalid, nullptr);
      EXPECT_EQ(invalid->arg_name, "client");
      EXPECT_EQ(invalid->arg_val, client);
      EXPECT_EQ(conn.error().message(), "invalid argument client value '" + client + "'");
    }
    EXPECT_EQ(pool.current(), nullptr);
  }
}

TEST_F(DatabasePoolTest, LaterRequestsReuseTheIdleConnection) {
  const DatabasePool pool(database());
  sqlite3* handle = nullptr;
  {
    auto conn = pool.get_sqlite_conn();
    ASSERT_TRUE(conn.has_value());
    handle = (*conn)->getHandle();
  }
  auto again = pool.get_sqlite_conn();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ((*again)->getHandle(), handle);
}

TEST_F(DatabasePoolTest, ConcurrentFirstRequestsCreateOnePool) {
  const DatabasePool pool(database());
  constexpr int kThreads = 8;
  std::barrier all_hold(kThreads + 1);
  std::barrier release(kThreads + 1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      auto conn = pool.get_sqlite_conn();
      EXPECT_TRUE(conn.has_value());
      all_hold.arrive_and_wait();
      release.arrive_and_wait();
    });
  }
  all_hold.arrive_and_wait();
  // Every borrowed connection belongs to the one pool.
  ASSERT_NE(pool.current(), nullptr);
  EXPECT_EQ(pool.current()->status().open, static_cast<std::size_t>(kThreads));
  release.arrive_and_wait();
  for (auto& thread : threads) {
    thread.join();
  }
}

}  // namespace
}  // namespace zv::service
