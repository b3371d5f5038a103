// An online copy of the running program's database, taken the way the README tells operators
// to, while the evaluation loop writes: the copy is whole and a second service runs on it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "alerts/tests/program_harness.hpp"
#include "testsupport/src/curl_client.hpp"
#include "testsupport/src/wait_until.hpp"
#include "utils/src/process_helpers/run_with_timeout.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zanvil::alerts {
namespace {

namespace ph = zv::utils::process_helpers;
using namespace std::chrono_literals;

// Each alert is due every second, so the loop writes evaluations without pause.
constexpr std::string_view kConfig = R"({"locations_allowed": ["^127\\.0\\.0\\.1$"],
    "evaluation": {"scheduler": {"jitter_multiplier": 0, "max_evaluation_interval": "1s"}}})";

// Evaluations in the database at `path`; -1 while it cannot be read.
std::int64_t evaluation_count(const std::filesystem::path& path) {
  try {
    SQLite::Database db(path.string(), SQLite::OPEN_READONLY);
    return db.execAndGet("SELECT COUNT(*) FROM alert_evaluations").getInt64();
  } catch (const SQLite::Exception&) {
    return -1;
  }
}

std::string integrity_of(const std::filesystem::path& path) {
  SQLite::Database db(path.string(), SQLite::OPEN_READONLY);
  return db.execAndGet("PRAGMA integrity_check").getString();
}

// The ids of the alerts of project "backend" as the service on `port` lists them.
std::set<std::string> listed_alerts(std::uint16_t port, const std::string& ombrexd_url) {
  const auto answer = zv::testing::curl(
      {.url = fmt::format(
           "http://127.0.0.1:{}/api/alerts/alerts?universe=demo&project=backend&limit=100", port),
       .headers = {"X-Ombrex-Token: ada-token", "X-Ombrex-Location: " + ombrexd_url}});
  EXPECT_EQ(answer.status, 200) << answer.body;
  std::set<std::string> ids;
  const auto body = nlohmann::json::parse(answer.body, nullptr, false);
  if (body.is_object() && body.contains("values")) {
    for (const auto& alert : body["values"]) {
      ids.insert(alert.value("id", ""));
    }
  }
  return ids;
}

class ProgramBackup : public test::Program {};

TEST_F(ProgramBackup, AnOnlineCopyTakenWhileEvaluationsAreWrittenServesASecondService) {
  test::EndToEndQueryServer ombrexd(dir_ / "descriptor.json", 0);
  ombrexd.add_crashes("SIGSEGV", 150);
  auto first = start_serving(kConfig);
  ombrexd.shake_hands();
  std::set<std::string> created;
  for (int i = 0; i < 4; ++i) {
    created.insert(create_alert(ombrexd.url()));
  }
  const auto live = data_root() / "alerts.db";
  ASSERT_TRUE(zv::testing::wait_until([&] { return evaluation_count(live) >= 8; }, 60s))
      << stderr_text();

  // The copy: SQLite's online backup through the sqlite3 shell, waiting out a busy database.
  const std::int64_t before = evaluation_count(live);
  const auto copy = dir_ / "alerts-backup.db";
  const auto backed_up =
      ph::run_with_timeout(ph::Command("sqlite3").args({"-cmd", ".timeout 10000", live.string(),
                                                        ".backup '" + copy.string() + "'"}),
                           60s);
  ASSERT_TRUE(backed_up) << backed_up.error().debug();
  ASSERT_TRUE(backed_up->success());
  // The service wrote on while and after the copy was taken.
  const std::int64_t in_copy = evaluation_count(copy);
  EXPECT_TRUE(zv::testing::wait_until([&] { return evaluation_count(live) > in_copy; }, 30s));

  // Whole, with everything written before it began.
  EXPECT_EQ(integrity_of(copy), "ok");
  EXPECT_GE(in_copy, before);

  // A second service on the copy (a restore is this: the copy in place of the database).
  const std::uint16_t second_port = zv::testing::unused_loopback_port();
  write_descriptor("second/", second_port);
  std::filesystem::create_directories(dir_ / "second" / "data");
  std::filesystem::rename(copy, dir_ / "second" / "data" / "alerts.db");
  auto second = start_instance("second/", second_port, kConfig);
  EXPECT_EQ(listed_alerts(second_port, ombrexd.url()), created);
  EXPECT_EQ(listed_alerts(port_, ombrexd.url()), created);
  EXPECT_EQ(stop(second).code(), 0);
  EXPECT_EQ(stop(first).code(), 0);
}

}  // namespace
}  // namespace zanvil::alerts
