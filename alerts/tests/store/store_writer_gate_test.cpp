// Every write of the SQLite store passes the database's writer gate, and no read does: while
// the test holds the one turn, each write waits and each read completes.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "alerts/tests/store/test_store.hpp"
#include "testsupport/src/wait_until.hpp"
#include "utils/src/error.hpp"

#include <gtest/gtest.h>

namespace zanvil::alerts::store {
namespace {

using namespace std::chrono_literals;

class StoreWriterGateTest : public ::testing::Test {
 protected:
  StoreWriterGateTest() {
    auto conn = store_.conn();
    alert_ = test::add_alert(*conn, test::add_project(*conn));
  }

  // Runs `write` on a thread while the test holds the gate's turn: it must wait for the turn,
  // then succeed once the turn is left.
  void expect_waits_for_the_gate(const std::string& what,
                                 const std::function<zv::Result<void>()>& write) {
    SCOPED_TRACE(what);
    std::atomic<bool> done{false};
    zv::Result<void> outcome;
    std::thread writer;
    {
      const auto turn = store_.pool().writer_gate().enter();
      writer = std::thread([&] {
        outcome = write();
        done = true;
      });
      ASSERT_TRUE(zv::testing::wait_until([&] {
        return store_.pool().writer_gate().waiting() == 1;
      })) << "the write does not queue at the gate";
      std::this_thread::sleep_for(20ms);
      EXPECT_FALSE(done);
    }
    writer.join();
    EXPECT_TRUE(outcome.has_value()) << outcome.error().debug();
  }

  test::TestStore store_;
  std::string alert_;
};

template <class T>
zv::Result<void> ignore_value(zv::Result<T> result) {
  if (!result) {
    return zv::fail(std::move(result.error()));
  }
  return {};
}

TEST_F(StoreWriterGateTest, WritesWaitForTheGate) {
  const Store& store = store_.store();
  expect_waits_for_the_gate("recording an evaluation", [&] {
    return ignore_value(store.evaluations()->record_evaluation(test::new_evaluation(alert_, 1000),
                                                               1000, 0.5, [](std::int64_t) {}));
  });
  const std::string evaluation = [&] {
    auto conn = store_.conn();
    return test::add_evaluation(*conn, alert_, 1000);
  }();
  expect_waits_for_the_gate("a trigger notification", [&] {
    return ignore_value(store.notifications()->create_notification(
        {.alert_id = alert_, .evaluation_id = evaluation, .created_at = 1000}));
  });
  // The notification made the alert fire, so the quiet evaluation's recovery writes.
  expect_waits_for_the_gate("a recovery notification", [&] {
    return ignore_value(store.notifications()->create_recovery_notification(
        {.alert_id = alert_, .evaluation_id = evaluation, .created_at = 1001}));
  });
  expect_waits_for_the_gate("promotion",
                            [&] { return store.notifications()->promote_notifications(); });
  expect_waits_for_the_gate("retention", [&] {
    return ignore_value(store.retention()->delete_expired_evaluations(500, 10));
  });
  expect_waits_for_the_gate("filling due times", [&] {
    return ignore_value(store.alert_schedule()->fill_due_times({100, 3600, 1.0},
                                                               [](std::int64_t, std::int64_t) {}));
  });
  expect_waits_for_the_gate("filling eligible times", [&] {
    return ignore_value(
        store.notifications()->fill_eligible_times({1, 600}, [](std::int64_t, std::int64_t) {}));
  });
}

TEST_F(StoreWriterGateTest, ReadsDoNotWaitForTheGate) {
  const Store& store = store_.store();
  const auto turn = store_.pool().writer_gate().enter();
  EXPECT_TRUE(store.alert_schedule()->due_alerts_one_per_universe({.now = 1}, {}, {}).has_value());
  EXPECT_TRUE(
      store.history()->error_log(zv::client::OmbrexScope("u", "p"), {.limit = 10}).has_value());
  EXPECT_TRUE(store.alert_definitions()->materialize_alert_noauth(alert_).has_value());
}

// Writers of several threads at once all commit: they queue in the process, none fails on a
// busy database.
TEST_F(StoreWriterGateTest, ConcurrentWritersAllCommit) {
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int w = 0; w < 8; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 50; ++i) {
        const double at = 1000 + w * 100 + i;
        if (!store_.store().evaluations()->record_evaluation(test::new_evaluation(alert_, at), at,
                                                             0.5, [](std::int64_t) {})) {
          ++failures;
        }
      }
    });
  }
  for (auto& writer : writers) {
    writer.join();
  }
  EXPECT_EQ(failures, 0);
  auto conn = store_.conn();
  EXPECT_EQ(test::count_rows(*conn, "alert_evaluations"), 8 * 50);
}

}  // namespace
}  // namespace zanvil::alerts::store
