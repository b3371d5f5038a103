/*
 * Tests thread_joiner::spawn and join_until. A joiner waits for its thread up to a deadline and
 * reports whether the thread finished. Once it has, result gives the body's return value; result
 * stays empty while the thread is still running.
 */
#include "utils/src/thread_joiner.hpp"

#include <atomic>
#include <chrono>
#include <future>

#include <gtest/gtest.h>

namespace zv::utils {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

TEST(ThreadJoiner, AThreadThatFinishesInTimeHandsOverItsResult) {
  auto joiner = thread_joiner::spawn("joined", [] {
    std::this_thread::sleep_for(20ms);
    return 42;
  });
  // The 20 ms body finishes well inside 5 s, so join_until returns true and the value 42 is
  // available.
  ASSERT_TRUE(joiner.join_until(SteadyClock::now() + 5s));
  EXPECT_EQ(joiner.result(), 42);
  // Asking again keeps the answer and does not wait for the deadline.
  const auto start = SteadyClock::now();
  EXPECT_TRUE(joiner.join_until(SteadyClock::now() + 5s));
  EXPECT_LT(SteadyClock::now() - start, 1s);
  EXPECT_EQ(joiner.result(), 42);
}

TEST(ThreadJoiner, AThreadStillRunningAtTheDeadlineIsLeftBehind) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  // The thread blocks on a shared future until the test releases it, so it is certainly still
  // running at the first deadline.
  auto joiner = thread_joiner::spawn("joined", [released, &finished] {
    released.wait();
    finished = true;
  });

  const auto start = SteadyClock::now();
  EXPECT_FALSE(joiner.join_until(start + 200ms));
  // join_until waits out the full 200 ms before giving up.
  EXPECT_GE(SteadyClock::now() - start, 200ms);
  EXPECT_FALSE(joiner.result());
  EXPECT_FALSE(finished);

  release.set_value();
  // After the release, a later join_until on the same joiner still succeeds, so giving up once
  // does not abandon the thread.
  EXPECT_TRUE(joiner.join_until(SteadyClock::now() + 5s));
  EXPECT_TRUE(finished);
}

TEST(ThreadJoiner, APassedDeadlineStillSeesAFinishedThread) {
  auto joiner = thread_joiner::spawn("joined", [] { return std::string("done"); });
  const auto give_up = SteadyClock::now() + 10s;
  // A deadline already in the past never waits, yet still reports true once the thread has ended;
  // the loop polls every millisecond and gives up after 10 s.
  while (!joiner.join_until(SteadyClock::now() - 1s) && SteadyClock::now() < give_up) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(joiner.result(), "done");
}

}  // namespace
}  // namespace zv::utils
