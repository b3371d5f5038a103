#include "service/src/httpd/routing/async_limiter.hpp"

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zv::service::httpd {
namespace {

using Permit = AsyncLimiter::Permit;

constexpr auto kPatience = std::chrono::seconds(10);

// Held: the permits the jobs were given, kept until the test lets them go, and the order in
// which the jobs ran.
struct Held {
  std::mutex mutex;
  std::vector<Permit> permits;
  std::vector<std::string> ran;
  std::vector<std::string> refused;
  std::vector<bool> on_pool;
};

AsyncLimiter::Job keep(Held& held, std::string name) {
  return [&held, name = std::move(name)](std::optional<Permit> permit) {
    std::lock_guard lock(held.mutex);
    if (!permit) {
      held.refused.push_back(name);
      return;
    }
    held.ran.push_back(name);
    held.on_pool.push_back(BlockingPool::on_pool_thread());
    held.permits.push_back(std::move(*permit));
  };
}

template <class Predicate>
bool eventually(Held& held, Predicate predicate) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(held.mutex);
      if (predicate()) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Gives back the oldest permit the jobs hold.
void release_first(Held& held) {
  std::optional<Permit> first;
  {
    std::lock_guard lock(held.mutex);
    first.emplace(std::move(held.permits.front()));
    held.permits.erase(held.permits.begin());
  }
}

TEST(AsyncLimiter, RunsAtMostActiveJobsQueuesTheNextInOrderAndRefusesBeyond) {
  BlockingPool pool(2);
  AsyncLimiter limiter(pool, {.active = 2, .waiting = 2});
  Held held;
  std::vector<AsyncLimiter::Admission> admissions;
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    admissions.push_back(limiter.run(keep(held, name)));
  }
  using enum AsyncLimiter::Admission;
  EXPECT_EQ(admissions, (std::vector<AsyncLimiter::Admission>{Ran, Ran, Queued, Queued, Refused}));
  {
    std::lock_guard lock(held.mutex);
    EXPECT_EQ(held.ran, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(held.on_pool, (std::vector<bool>{false, false}));  // at once, on this thread
    EXPECT_EQ(held.refused, (std::vector<std::string>{"e"}));
  }
  EXPECT_EQ(limiter.active(), 2u);
  EXPECT_EQ(limiter.waiting(), 2u);

  release_first(held);
  ASSERT_TRUE(eventually(held, [&] { return held.ran.size() == 3; }));
  EXPECT_EQ(held.ran.back(), "c");
  EXPECT_TRUE(held.on_pool.back());  // resumed on the pool
  EXPECT_EQ(limiter.active(), 2u);   // the turn passed on, never free
  EXPECT_EQ(limiter.waiting(), 1u);

  release_first(held);
  ASSERT_TRUE(eventually(held, [&] { return held.ran.size() == 4; }));
  EXPECT_EQ(held.ran.back(), "d");
  EXPECT_EQ(limiter.waiting(), 0u);

  limiter.run(keep(held, "f"));  // waits again: both turns are taken
  EXPECT_EQ(limiter.waiting(), 1u);
  {
    std::lock_guard lock(held.mutex);
    held.permits.clear();
  }
  ASSERT_TRUE(eventually(held, [&] { return held.ran.size() == 5; }));
  {
    std::lock_guard lock(held.mutex);
    held.permits.clear();
  }
  EXPECT_EQ(limiter.active(), 0u);
  EXPECT_EQ(limiter.waiting(), 0u);
}

TEST(AsyncLimiter, AWaitingJobHoldsNoPoolThread) {
  BlockingPool pool(1);
  AsyncLimiter limiter(pool, {.active = 1, .waiting = 1});
  Held held;
  limiter.run(keep(held, "outside"));  // the only turn, held by this test

  // A job of the pool's only thread asks for a turn and returns at once, leaving its
  // continuation in the queue...
  std::promise<void> queued;
  pool.post([&] {
    limiter.run(keep(held, "waiting"));
    queued.set_value();
  });
  ASSERT_EQ(queued.get_future().wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(limiter.waiting(), 1u);

  // ...so the thread serves other work while the continuation waits.
  std::promise<void> other_work;
  pool.post([&] { other_work.set_value(); });
  ASSERT_EQ(other_work.get_future().wait_for(kPatience), std::future_status::ready);
  {
    std::lock_guard lock(held.mutex);
    EXPECT_EQ(held.ran, (std::vector<std::string>{"outside"}));
  }

  release_first(held);
  ASSERT_TRUE(eventually(held, [&] { return held.ran.size() == 2; }));
  EXPECT_EQ(held.ran.back(), "waiting");
  EXPECT_TRUE(held.on_pool.back());
  std::lock_guard lock(held.mutex);
  held.permits.clear();
}

TEST(AsyncLimiter, APermitIsGivenBackOnceByItsLastHolder) {
  BlockingPool pool(1);
  AsyncLimiter limiter(pool, {.active = 2, .waiting = 0});
  const auto take = [&] {
    std::optional<Permit> taken;
    limiter.run([&](std::optional<Permit> permit) { taken = std::move(permit); });
    return taken;
  };
  std::optional<Permit> first = take();
  std::optional<Permit> second = take();
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(take().has_value());  // refused: no turn, no room to wait

  std::optional<Permit> moved(std::move(*first));
  first.reset();  // moved from: gives nothing back
  EXPECT_EQ(limiter.active(), 2u);
  *moved = std::move(*second);  // the permit it replaces is given back
  EXPECT_EQ(limiter.active(), 1u);
  second.reset();
  EXPECT_EQ(limiter.active(), 1u);
  moved.reset();
  EXPECT_EQ(limiter.active(), 0u);
}

}  // namespace
}  // namespace zv::service::httpd
