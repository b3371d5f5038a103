/*
 * Tests ShutdownSignaller, the handle a component gets from register_signaller. Its sleep runs in
 * full while the service runs and ends early once the callbacks start. run_shutdown_callbacks
 * waits for a signaller until it calls complete() or is destroyed. callbacks_finish runs the
 * callbacks on a joined thread with a ten-second bound, so a hang fails the test.
 */
#include "daemon/src/shutdown_signaller.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "daemon/src/shutdown_manager.hpp"
#include "utils/src/thread_joiner.hpp"

#include <gtest/gtest.h>

namespace zv::daemon {
namespace {

using namespace std::chrono_literals;

// Runs the callbacks, failing the test (instead of hanging it) if they never finish.
bool callbacks_finish(const std::shared_ptr<ShutdownManager>& manager) {
  auto joiner = utils::thread_joiner::spawn("shutdown callbacks",
                                            [manager] { run_shutdown_callbacks(*manager); });
  return joiner.join_until(std::chrono::steady_clock::now() + 10s);
}

TEST(ShutdownSignaller, SleepRunsItsFullSpanWhileTheServiceRuns) {
  ShutdownManager manager;
  ShutdownSignaller signaller = manager.register_signaller();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(signaller.sleep(20ms).running);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  EXPECT_FALSE(signaller.shutting_down());
}

TEST(ShutdownSignaller, ShutdownWakesASleepingComponentAndWaitsForItToComplete) {
  auto manager = std::make_shared<ShutdownManager>();
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  std::thread component([signaller = manager->register_signaller(), stopped]() mutable {
    // The hour-long sleep ends as soon as the callbacks start, and running is then false, which
    // ends the loop.
    while (signaller.sleep(1h).running) {
    }
    stopped->store(true);
    signaller.complete();
    std::this_thread::sleep_for(10h);  // still alive: completion alone ends the wait
  });
  // Detached because the thread outlives the test in its ten-hour sleep.
  component.detach();

  ASSERT_TRUE(callbacks_finish(manager));
  EXPECT_TRUE(stopped->load());
}

TEST(ShutdownSignaller, AComponentThatEndsWithoutCompletingCountsAsStopped) {
  auto manager = std::make_shared<ShutdownManager>();
  auto saw_flag = std::make_shared<std::atomic<bool>>(false);
  // The lambda owns the signaller; when the thread ends, the signaller is destroyed without
  // complete(), and the manager takes that as stopped too.
  std::thread component([signaller = manager->register_signaller(), saw_flag] {
    signaller.wait_for_shutdown();
    saw_flag->store(signaller.shutting_down());
  });

  ASSERT_TRUE(callbacks_finish(manager));
  component.join();
  EXPECT_TRUE(saw_flag->load());
}

TEST(ShutdownSignaller, ASleepThatStartsAfterShutdownReturnsAtOnce) {
  auto manager = std::make_shared<ShutdownManager>();
  ShutdownSignaller signaller = manager->register_signaller();
  std::thread([manager] { run_shutdown_callbacks(*manager); }).detach();
  // Returns once the detached thread has started the callbacks, so the sleep below begins after
  // shutdown.
  signaller.wait_for_shutdown();
  EXPECT_FALSE(signaller.sleep(1h).running);
  EXPECT_TRUE(signaller.shutting_down());
}

}  // namespace
}  // namespace zv::daemon
