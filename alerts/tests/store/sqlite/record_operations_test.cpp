/*
 * Tests `ensure_project` and `project_id_from_names` on the SQLite test store. Ensuring the same
 * universe and project names twice finds the row the first call made. The same project name in two
 * universes gives two projects. A missing pair is reported as the database's `RecordNotFound`.
 * Eight threads, each with its own pooled connection, must end with one universe, one project and
 * one shared id.
 */
#include "alerts/src/store/sqlite/record_operations.hpp"

#include <set>
#include <thread>
#include <vector>

#include "alerts/tests/store/test_store.hpp"
#include "service/src/database/database_errors.hpp"
#include "utils/src/error_kinds.hpp"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

namespace zanvil::alerts::store {
namespace {

using test::count_rows;

class ProjectTest : public ::testing::Test {
 protected:
  std::string ensure(std::string_view universe, std::string_view project) {
    auto id = sqlite::ensure_project(*conn_, universe, project);
    EXPECT_TRUE(id.has_value()) << id.error().debug();
    // After recording the failure, it returns an empty id so the test's comparisons can still run.
    return id.value_or("");
  }

  test::TestStore store_;
  zv::service::PooledConnection conn_ = store_.conn();
};

TEST_F(ProjectTest, EnsureProjectCreatesOnceAndThenFindsTheSameRow) {
  const std::string first = ensure("acme", "backend");
  EXPECT_EQ(ensure("acme", "backend"), first);
  EXPECT_EQ(count_rows(*conn_, "universes"), 1);
  EXPECT_EQ(count_rows(*conn_, "projects"), 1);

  auto found = sqlite::project_id_from_names(*conn_, "acme", "backend");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, first);
}

TEST_F(ProjectTest, SameProjectNameInTwoUniversesGivesTwoProjects) {
  const std::string acme = ensure("acme", "backend");
  const std::string globex = ensure("globex", "backend");
  EXPECT_NE(acme, globex);
  EXPECT_EQ(count_rows(*conn_, "universes"), 2);
  EXPECT_EQ(count_rows(*conn_, "projects"), 2);
  EXPECT_EQ(sqlite::project_id_from_names(*conn_, "globex", "backend").value_or(""), globex);
}

TEST_F(ProjectTest, MissingProjectIsTheDatabasesNotFound) {
  ensure("acme", "backend");
  const struct {
    const char* universe;
    const char* project;
  } cases[] = {{"acme", "frontend"}, {"globex", "backend"}, {"", ""}};
  for (const auto& c : cases) {
    auto found = sqlite::project_id_from_names(*conn_, c.universe, c.project);
    ASSERT_FALSE(found.has_value());
    EXPECT_NE(found.error().find<zv::service::RecordNotFound>(), nullptr);
    // The error is the database's not-found, not the utilities' `NotFoundError`, and its message
    // is the fixed "Record not found".
    EXPECT_EQ(found.error().find<zv::utils::NotFoundError>(), nullptr);
    EXPECT_EQ(found.error().message(), "Record not found");
  }
}

TEST_F(ProjectTest, ConcurrentCallersCreateOneUniverseAndOneProject) {
  constexpr int kThreads = 8;
  std::vector<std::string> ids(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Each thread borrows its own pooled connection, so the calls race across connections
      // instead of sharing one.
      auto conn = store_.conn();
      auto id = sqlite::ensure_project(*conn, "acme", "backend");
      // A failing ASSERT only returns from this lambda. `ids[i]` then stays empty, which makes the
      // set check below fail.
      ASSERT_TRUE(id.has_value()) << id.error().debug();
      ids[i] = *id;
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  // All eight threads must have received the same project id.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u);
  EXPECT_EQ(count_rows(*conn_, "universes"), 1);
  EXPECT_EQ(count_rows(*conn_, "projects"), 1);
}

}  // namespace
}  // namespace zanvil::alerts::store
