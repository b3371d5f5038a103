#include "daemon/src/signal_thread.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "daemon/src/shutdown_manager.hpp"
#include "utils/src/log.hpp"

#include <gtest/gtest.h>

namespace zv::daemon {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTestTarget = "zv_daemon::tests";

TEST(SignalName, NamesSignalsAndNothingElse) {
  EXPECT_EQ(signal_name(SIGTERM), "SIGTERM");
  EXPECT_EQ(signal_name(SIGQUIT), "SIGQUIT");
  EXPECT_EQ(signal_name(SIGINT), "SIGINT");
  EXPECT_EQ(signal_name(SIGHUP), "SIGHUP");
  EXPECT_EQ(signal_name(0), std::nullopt);
  EXPECT_EQ(signal_name(1000), std::nullopt);
}

// A task whose callbacks log, so the child's standard error shows that they ran.
ShutdownTask logging_task(std::chrono::milliseconds wait) {
  return ShutdownTask{
      .signal_callback = [] { log::info(kTestTarget, "component told to stop"); },
      .wait_callback =
          [wait] {
            std::this_thread::sleep_for(wait);
            log::info(kTestTarget, "component stopped");
          },
  };
}

// The body of a child process: a service whose only work is waiting to be signalled. `signal`
// sends the signals; the process must end through them, not by returning from here.
[[noreturn]] void run_service(ShutdownConfig config, ShutdownTask task,
                              const std::function<void()>& signal) {
  block_shutdown_signals();
  auto manager = std::make_shared<ShutdownManager>(config);
  manager->register_task(std::move(task));
  spawn_signal_thread(manager);
  signal();
  std::this_thread::sleep_for(30s);
  std::_Exit(99);
}

// SignalThreadDeathTest cases run in a fresh process each (the test binary started again),
// since signal masks and handlers are process-wide.
class SignalThreadDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SignalThreadDeathTest, FirstSignalRunsTheShutdownSequenceAndExitsWithZero) {
  for (const int first : {SIGTERM, SIGQUIT, SIGINT}) {
    const std::string name = signal_name(first).value();
    SCOPED_TRACE(name);
    EXPECT_EXIT(run_service({.timeout = 10s, .linger_timeout = 100ms}, logging_task(50ms),
                            [first] { ::kill(::getpid(), first); }),
                ::testing::ExitedWithCode(0),
                "Received signal " + name +
                    "\\. Beginning service shutdown.*"
                    "Lingering for 0\\.1 seconds.*Linger complete.*Shutting down.*"
                    "component told to stop.*component stopped");
  }
}

TEST_F(SignalThreadDeathTest, WithoutLingerOrTimeoutTheProcessStillExitsWithZero) {
  EXPECT_EXIT(run_service({}, logging_task(5s), [] { ::kill(::getpid(), SIGTERM); }),
              ::testing::ExitedWithCode(0),
              "Received signal SIGTERM\\. Beginning service shutdown");
}

TEST_F(SignalThreadDeathTest, SecondSignalDuringShutdownGetsItsDefaultAction) {
  for (const int second : {SIGINT, SIGTERM}) {
    const std::string name = signal_name(second).value();
    SCOPED_TRACE(name);
    ShutdownTask slow{.wait_callback = [second] {
      ::kill(::getpid(), second);
      std::this_thread::sleep_for(30s);
    }};
    EXPECT_EXIT(run_service({.timeout = 60s}, std::move(slow), [] { ::kill(::getpid(), SIGTERM); }),
                ::testing::KilledBySignal(second),
                "Received signal " + name +
                    " while service shutdown was in progress\\.  Delegating to default handler");
  }
}

TEST_F(SignalThreadDeathTest, ThreadsStartedBeforeTheSignalsWereBlockedAreCovered) {
  EXPECT_EXIT(
      {
        // This thread keeps the signals unblocked: it exists before anything blocks them.
        std::thread early([] { std::this_thread::sleep_for(30s); });
        const pthread_t early_id = early.native_handle();
        early.detach();
        auto manager = std::make_shared<ShutdownManager>(ShutdownConfig{.timeout = 10s});
        manager->register_task(logging_task(0ms));
        spawn_signal_thread(manager);
        pthread_kill(early_id, SIGTERM);
        std::this_thread::sleep_for(30s);
        std::_Exit(99);
      },
      ::testing::ExitedWithCode(0),
      "Received signal SIGTERM\\. Beginning service shutdown.*component stopped");
}

}  // namespace
}  // namespace zv::daemon
