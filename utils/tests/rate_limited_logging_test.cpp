/*
 * Checks RateLimiter timing with explicit times, then the closure helper under contention and the
 * ZV_RATELIMITED macro at separate call sites. try_acquire_at takes the current time in
 * milliseconds and a period in seconds, as the 1.0 period against 1000 ms steps shows.
 */
#include "utils/src/rate_limited_logging.hpp"

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "utils/src/log.hpp"

#include <gtest/gtest.h>

namespace zv::utils {
namespace {

TEST(RateLimiter, RunsFirstThenOncePerPeriod) {
  RateLimiter limiter;
  // With a 1 s period, 1000 ms is the first moment allowed after the call at 0, and 5000 passes
  // because more than a period has gone by since 1000.
  const std::pair<std::int64_t, bool> calls[] = {
      {0, true}, {500, false}, {999, false}, {1000, true}, {1500, false}, {5000, true},
  };
  for (const auto& [now_ms, runs] : calls) {
    EXPECT_EQ(limiter.try_acquire_at(now_ms, 1.0), runs) << "at " << now_ms << " ms";
  }
}

TEST(RateLimiter, TheFirstCallRunsWhateverThePeriod) {
  // The initial value lies so far in the past that only a saturating difference stays positive.
  RateLimiter limiter;
  EXPECT_TRUE(limiter.try_acquire_at(0, 1e12));
  // A period of 1e12 seconds means no call after the first can pass for the rest of the test.
  EXPECT_FALSE(limiter.try_acquire_at(1, 1e12));
}

TEST(RateLimiter, ThreadsCallingAtOnceRunTheActionOnce) {
  constexpr int kThreads = 16;
  RateLimiter limiter;
  std::atomic<int> runs{0};
  std::latch start(kThreads);
  std::vector<std::jthread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The latch releases all 16 threads together, so their 1600 calls race inside the same 60 s
    // period.
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int call = 0; call < 100; ++call) {
        rate_limited_logging::run_ratelimited_closure(limiter, 60.0, [&] { ++runs; });
      }
    });
  }
  // Clearing the vector joins every jthread before the count is read.
  threads.clear();
  EXPECT_EQ(runs.load(), 1);
}

void warn_repeatedly() {
  // This one call site has its own limiter, and every call of warn_repeatedly goes through it.
  ZV_RATELIMITED(60.0, [] { zv::log::warn("zv_utils::test", "queue is full"); });
}

TEST(RateLimiter, EachCallSiteHasItsOwnLimiter) {
  zv::log::LogCapture capture;
  for (int i = 0; i < 5; ++i) {
    warn_repeatedly();
    ZV_RATELIMITED(60.0, [] { zv::log::warn("zv_utils::test", "disk is slow"); });
  }
  EXPECT_EQ(capture.count("queue is full"), 1u);
  EXPECT_EQ(capture.count("disk is slow"), 1u);
}

}  // namespace
}  // namespace zv::utils
