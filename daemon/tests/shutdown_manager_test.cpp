/*
 * Tests ShutdownManager: the order in which signal and wait callbacks run, registration once
 * callbacks have started, the linger before the callbacks, and what shutdown reports when the work
 * outlasts the time-out. Callbacks append to a shared EventLog, whose mutex lets them run on any
 * thread. manager_messages keeps only the records of the manager's log target, so their order can
 * be compared.
 */
#include "daemon/src/shutdown_manager.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "utils/src/log.hpp"
#include "utils/src/thread_joiner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zv::daemon {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

constexpr std::string_view kManagerTarget = "zv_daemon::shutdown_manager";

// EventLog records what callbacks did, from whichever thread runs them.
class EventLog {
 public:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// The callback owns a share of the log, so the log stays valid whichever thread runs the callback
// and however late it runs.
std::move_only_function<void()> record(std::shared_ptr<EventLog> log, std::string event) {
  return [log = std::move(log), event = std::move(event)] { log->add(event); };
}

std::vector<std::string> manager_messages(const log::LogCapture& capture) {
  std::vector<std::string> messages;
  for (const log::Record& record : capture.records()) {
    if (record.target == kManagerTarget) {
      messages.push_back(record.message);
    }
  }
  return messages;
}

// A task whose wait outlasts any short time-out; it holds nothing of the test's stack.
ShutdownTask slow_task(std::chrono::milliseconds span) {
  return ShutdownTask{.wait_callback = [span] { std::this_thread::sleep_for(span); }};
}

TEST(ShutdownManager, CallbacksRunInRegistrationOrderSignalsFirstEachOnce) {
  ShutdownManager manager;
  auto events = std::make_shared<EventLog>();
  manager.register_task({record(events, "signal a"), record(events, "wait a")});
  manager.register_task({.signal_callback = record(events, "signal b")});
  manager.register_task({.wait_callback = record(events, "wait c")});
  // Signal callbacks already see running() as false, so the expected events hold "not running"
  // here.
  manager.register_task(
      {.signal_callback =
           [events, &manager] { events->add(manager.running() ? "running" : "not running"); },
       .wait_callback = record(events, "wait d")});
  EXPECT_TRUE(manager.running());
  log::LogCapture capture;

  // On the second call no callback runs again, yet the manager still logs "Shutting down".
  run_shutdown_callbacks(manager);
  run_shutdown_callbacks(manager);

  EXPECT_THAT(events->events(),
              ElementsAre("signal a", "signal b", "not running", "wait a", "wait c", "wait d"));
  EXPECT_FALSE(manager.running());
  EXPECT_FALSE(manager.pending_shutdown());
  EXPECT_THAT(manager_messages(capture), ElementsAre("Shutting down", "Shutting down"));
}

TEST(ShutdownManager, WorkRegisteredOnceCallbacksStartedIsSignalledAtOnce) {
  auto manager = std::make_shared<ShutdownManager>();
  auto events = std::make_shared<EventLog>();
  // Registering from inside a callback must neither deadlock nor be lost.
  manager->register_task({.signal_callback = [manager, events] {
    manager->register_task({record(events, "signal nested"), record(events, "wait nested")});
    events->add("signal outer");
  }});
  auto callbacks = utils::thread_joiner::spawn("shutdown callbacks",
                                               [manager] { run_shutdown_callbacks(*manager); });
  ASSERT_TRUE(callbacks.join_until(std::chrono::steady_clock::now() + 10s));

  // Registered after the callbacks ran, this task's signal callback runs at once; neither its wait
  // callback nor the nested task's appears in the events.
  manager->register_task({record(events, "signal late"), record(events, "wait late")});

  EXPECT_THAT(events->events(), ElementsAre("signal nested", "signal outer", "signal late"));
}

TEST(ShutdownManager, ShutdownLingersThenRunsTheCallbacks) {
  auto manager =
      std::make_shared<ShutdownManager>(ShutdownConfig{.timeout = 10s, .linger_timeout = 250ms});
  auto events = std::make_shared<EventLog>();
  manager->register_task({.signal_callback = [manager, events] {
    events->add(manager->pending_shutdown() ? "pending" : "not pending");
  }});
  log::LogCapture capture;
  const auto start = std::chrono::steady_clock::now();

  // shutdown first lingers 250ms, logging before and after, then runs the callbacks while
  // pending_shutdown() is true, and returns true once they finish.
  EXPECT_TRUE(shutdown(manager));

  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  EXPECT_THAT(manager_messages(capture),
              ElementsAre("Lingering for 0.25 seconds", "Linger complete", "Shutting down"));
  EXPECT_THAT(events->events(), ElementsAre("pending"));
  EXPECT_FALSE(manager->running());
}

TEST(ShutdownManager, ComponentsStillRunWhileTheServiceLingers) {
  auto manager =
      std::make_shared<ShutdownManager>(ShutdownConfig{.timeout = 10s, .linger_timeout = 1s});
  ShutdownSignaller signaller = manager->register_signaller();
  auto sequence = utils::thread_joiner::spawn("shutdown", [manager] { return shutdown(manager); });

  // pending_shutdown() turns true as the linger begins, so spinning on it puts the checks below
  // inside the one-second linger, while running() is still true and the signaller has not yet been
  // told.
  while (!manager->pending_shutdown()) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(manager->running());
  EXPECT_FALSE(signaller.shutting_down());
  // Blocks until the linger ends and the callbacks start; complete() then lets shutdown return
  // true.
  signaller.wait_for_shutdown();
  signaller.complete();
  ASSERT_TRUE(sequence.join_until(std::chrono::steady_clock::now() + 10s));
  EXPECT_TRUE(*sequence.result());
}

// TimeoutCase: the timing, how long the registered work takes, and whether it finishes in time.
struct TimeoutCase {
  std::string name;
  ShutdownConfig config;
  std::chrono::milliseconds work;
  bool finished;
};

TEST(ShutdownManager, ShutdownReportsWhetherTheWorkFinishedBeforeTheTimeout) {
  // With linger and timeout both zero, the deadline is the moment shutdown starts, so 300ms of
  // work misses it; Duration::max() as the timeout must not overflow into a deadline already past.
  const TimeoutCase cases[] = {
      {"no linger, no timeout: the deadline is now", {}, 300ms, false},
      {"short timeout", {.timeout = 50ms}, 1000ms, false},
      {"ample timeout", {.timeout = 10s}, 20ms, true},
      {"longest timeout does not wrap into the past",
       {.timeout = utils::Duration::max()},
       50ms,
       true},
  };
  for (const TimeoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto manager = std::make_shared<ShutdownManager>(c.config);
    manager->register_task(slow_task(c.work));
    log::LogCapture capture;

    EXPECT_EQ(shutdown(manager), c.finished);

    // The time-out warning is logged exactly when shutdown returns false, and with no linger set
    // nothing about lingering is logged.
    const bool warned = capture.contains("Reached timeout while shutting down");
    EXPECT_EQ(warned, !c.finished);
    EXPECT_FALSE(capture.contains("Lingering"));
  }
}

}  // namespace
}  // namespace zv::daemon
