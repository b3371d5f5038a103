// Hard kills of the running program while clients write: after each restart, every alert and
// target holds the last body answered for it, or a later one whose answer the kill cut off; an
// answered delete stays done; creates whose answer was cut off may or may not exist.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "alerts/tests/program_harness.hpp"
#include "testsupport/src/curl_client.hpp"
#include "testsupport/src/wait_until.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zanvil::alerts {
namespace {

using namespace std::chrono_literals;

constexpr int kWriters = 8;
constexpr int kKills = 10;
constexpr int kItemsPerKind = 3;  // each writer keeps about this many alerts and targets

enum class Kind { Alert, Target };

// TrackedItem: what one writer knows of one of its alerts or targets: the name of the last body
// answered 200 for it, the names of later writes whose answer never came, and how a delete
// went. Names are unique per write, so a name stands for its whole body.
struct TrackedItem {
  Kind kind = Kind::Alert;
  std::string last_answered;
  std::set<std::string> unanswered_since;
  bool delete_unanswered = false;
  bool deleted = false;
};

// Every write of every writer, shared with the checks: tracked items by id, and the names of
// creates whose answer never came.
struct Ledger {
  std::mutex mutex;
  std::map<std::string, TrackedItem> items;
  std::set<std::string> unanswered_creates;
  std::uint64_t answered = 0;
};

// WriterGate: lets the writers run, or stops them between requests so that the test can kill,
// restart and check with no request in flight.
class WriterGate {
 public:
  void enter() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return open_ || finished_; });
    ++inside_;
  }
  void leave() {
    std::lock_guard lock(mutex_);
    --inside_;
    changed_.notify_all();
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Closes the gate and waits for the requests in flight.
  void close() {
    std::unique_lock lock(mutex_);
    open_ = false;
    changed_.wait(lock, [&] { return inside_ == 0; });
  }
  void finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
  }
  bool finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  bool finished_ = false;
  int inside_ = 0;
};

std::string alert_body(const std::string& name, int version) {
  return nlohmann::json{
      {"name", name},
      {"enabled", false},
      {"query", R"({"group": ["error.type"], "fold": {"error.type": [["count"]]}})"},
      {"query_period", 3600 + version},
      {"min_notification_interval", 600},
      {"mute_until", 0},
      {"triggers",
       nlohmann::json::array({{{"aggregation", {{"column", "error.type"}, {"index", 0}}},
                               {"comparison_operator", "ge"},
                               {"warning_threshold", 10},
                               {"critical_threshold", 100 + version}}})},
      {"targets", nlohmann::json::array()}}
      .dump();
}

std::string target_body(const std::string& name) {
  return nlohmann::json{{"name", name},
                        {"target_type", "workflow1"},
                        {"workflow1", {{"workflow_name", "ops"}}},
                        {"notify_on_recovery", false}}
      .dump();
}

// One writer: creates, replaces and deletes its own alerts and targets at random, recording in
// the ledger what was answered and what was not.
class Writer {
 public:
  Writer(int number, std::uint16_t port, std::string ombrexd_url, Ledger& ledger, WriterGate& gate)
      : number_(number),
        port_(port),
        ombrexd_url_(std::move(ombrexd_url)),
        ledger_(ledger),
        gate_(gate),
        random_(static_cast<std::uint64_t>(number) * 7919 + 1) {}

  void run() {
    while (true) {
      gate_.enter();
      if (gate_.finished()) {
        gate_.leave();
        return;
      }
      write_once();
      gate_.leave();
    }
  }

 private:
  static const char* path_of(Kind kind) { return kind == Kind::Alert ? "alerts" : "targets"; }

  zv::testing::CurlResponse send(const std::string& method, const std::string& path,
                                 std::optional<std::string> body) {
    // One connection per request: a client that resent a request on a reused connection the
    // kill broke could create an item twice.
    return zv::testing::curl(
        {.url = fmt::format("http://127.0.0.1:{}/api/alerts/{}?universe=demo&project=backend",
                            port_, path),
         .method = method,
         .body = std::move(body),
         .headers = {"X-Ombrex-Token: ada-token", "X-Ombrex-Location: " + ombrexd_url_,
                     "Content-Type: application/json"}});
  }

  std::string next_name(Kind kind) {
    return fmt::format("w{}-{}-{}", number_, kind == Kind::Alert ? "alert" : "target", ++writes_);
  }

  std::string body_of(Kind kind, const std::string& name) {
    return kind == Kind::Alert ? alert_body(name, static_cast<int>(writes_)) : target_body(name);
  }

  void create(Kind kind) {
    const std::string name = next_name(kind);
    const auto answer = send("POST", path_of(kind), body_of(kind, name));
    std::lock_guard lock(ledger_.mutex);
    if (answer.status == 200) {
      const auto id = nlohmann::json::parse(answer.body, nullptr, false).value("id", "");
      ledger_.items[id] = TrackedItem{.kind = kind, .last_answered = name};
      owned_[kind].push_back(id);
      ++ledger_.answered;
    } else if (answer.status == 0) {
      ledger_.unanswered_creates.insert(name);
    } else {
      ADD_FAILURE() << "create answered " << answer.status << ": " << answer.body;
    }
  }

  void replace(Kind kind, const std::string& id) {
    const std::string name = next_name(kind);
    const auto answer = send("PUT", fmt::format("{}/{}", path_of(kind), id), body_of(kind, name));
    std::lock_guard lock(ledger_.mutex);
    TrackedItem& item = ledger_.items[id];
    if (answer.status == 200) {
      item.last_answered = name;
      item.unanswered_since.clear();
      ++ledger_.answered;
    } else if (answer.status == 0) {
      item.unanswered_since.insert(name);
    } else {
      ADD_FAILURE() << "replace answered " << answer.status << ": " << answer.body;
    }
  }

  void remove(Kind kind, std::size_t index) {
    const std::string id = owned_[kind][index];
    owned_[kind].erase(owned_[kind].begin() + static_cast<std::ptrdiff_t>(index));
    const auto answer = send("DELETE", fmt::format("{}/{}", path_of(kind), id), std::nullopt);
    std::lock_guard lock(ledger_.mutex);
    TrackedItem& item = ledger_.items[id];
    if (answer.status == 200) {
      item.deleted = true;
      ++ledger_.answered;
    } else if (answer.status == 0) {
      // Written off: it may be gone or not; nothing more is sent for it.
      item.delete_unanswered = true;
    } else {
      ADD_FAILURE() << "delete answered " << answer.status << ": " << answer.body;
    }
  }

  void write_once() {
    const Kind kind = std::bernoulli_distribution(0.5)(random_) ? Kind::Alert : Kind::Target;
    auto& owned = owned_[kind];
    const int choice = std::uniform_int_distribution<int>(0, 9)(random_);
    if (owned.size() < static_cast<std::size_t>(kItemsPerKind) || choice < 2) {
      create(kind);
    } else if (choice < 8) {
      const auto index = std::uniform_int_distribution<std::size_t>(0, owned.size() - 1)(random_);
      replace(kind, owned[index]);
    } else {
      remove(kind, std::uniform_int_distribution<std::size_t>(0, owned.size() - 1)(random_));
    }
  }

  int number_;
  std::uint16_t port_;
  std::string ombrexd_url_;
  Ledger& ledger_;
  WriterGate& gate_;
  std::mt19937_64 random_;
  std::uint64_t writes_ = 0;
  std::map<Kind, std::vector<std::string>> owned_;
};

// Names by id of the alerts or targets in the database.
std::map<std::string, std::string> stored_names(const std::filesystem::path& db_path, Kind kind) {
  SQLite::Database db(db_path.string(), SQLite::OPEN_READONLY);
  SQLite::Statement query(
      db, kind == Kind::Alert ? "SELECT id, name FROM alerts" : "SELECT id, name FROM targets");
  std::map<std::string, std::string> names;
  while (query.executeStep()) {
    names.emplace(query.getColumn(0).getString(), query.getColumn(1).getString());
  }
  return names;
}

// The ledger's rules against the database, after a restart, with no write in flight.
void check_against_ledger(Ledger& ledger, const std::filesystem::path& db_path, int kill) {
  std::lock_guard lock(ledger.mutex);
  for (Kind kind : {Kind::Alert, Kind::Target}) {
    auto stored = stored_names(db_path, kind);
    for (const auto& [id, item] : ledger.items) {
      if (item.kind != kind) {
        continue;
      }
      const auto found = stored.find(id);
      if (item.deleted) {
        EXPECT_EQ(found, stored.end())
            << "an answered delete was undone: " << id << " after kill " << kill;
      } else if (found == stored.end()) {
        EXPECT_TRUE(item.delete_unanswered)
            << "lost: " << id << " (" << item.last_answered << ") after kill " << kill;
      } else {
        EXPECT_TRUE(found->second == item.last_answered ||
                    item.unanswered_since.contains(found->second))
            << id << " holds " << found->second << ", last answered " << item.last_answered
            << " after kill " << kill;
      }
      if (found != stored.end()) {
        stored.erase(found);
      }
    }
    // What is left came from creates whose answer never came.
    for (const auto& [id, name] : stored) {
      EXPECT_TRUE(ledger.unanswered_creates.contains(name))
          << "unknown item " << id << " named " << name << " after kill " << kill;
    }
  }
}

class ProgramCrashSafety : public test::Program {};

TEST_F(ProgramCrashSafety, HardKillsWhileClientsWriteLoseNoAnsweredWrite) {
  test::EndToEndQueryServer ombrexd(dir_ / "descriptor.json", 0);
  constexpr std::string_view kConfig =
      R"({"locations_allowed": ["^127\\.0\\.0\\.1$"], "retention": {"enabled": false}})";
  // A process cannot be assigned over: each restart replaces the one held here.
  std::optional<zv::utils::process_helpers::ChildProcess> child(start_serving(kConfig));
  Ledger ledger;
  WriterGate gate;
  std::vector<std::thread> writers;
  for (int number = 0; number < kWriters; ++number) {
    writers.emplace_back([&, number] { Writer(number, port_, ombrexd.url(), ledger, gate).run(); });
  }
  const auto finish_writers = [&] {
    gate.finish();
    for (auto& writer : writers) {
      writer.join();
    }
    writers.clear();
  };

  std::mt19937_64 random(20261213);
  const auto db_path = data_root() / "alerts.db";
  for (int kill = 1; kill <= kKills && !HasFatalFailure(); ++kill) {
    const std::uint64_t answered_before = [&] {
      std::lock_guard lock(ledger.mutex);
      return ledger.answered;
    }();
    gate.open();
    // Some writes land first, then the kill comes at a random moment among the next ones.
    const bool wrote = zv::testing::wait_until(
        [&] {
          std::lock_guard lock(ledger.mutex);
          return ledger.answered >= answered_before + 16;
        },
        60s);
    EXPECT_TRUE(wrote) << stderr_text();
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 300)(random)));
    EXPECT_EQ(stop(*child, SIGKILL).signal(), SIGKILL);
    gate.close();
    child.reset();
    child.emplace(start_serving(kConfig));
    check_against_ledger(ledger, db_path, kill);
  }
  finish_writers();
  std::lock_guard lock(ledger.mutex);
  RecordProperty("answered_writes", static_cast<int>(ledger.answered));
  RecordProperty("tracked_items", static_cast<int>(ledger.items.size()));
  EXPECT_EQ(stop(*child).code(), 0);
}

}  // namespace
}  // namespace zanvil::alerts
