/*
 * Tests WorkerPool, a fixed set of named threads that run posted jobs. It checks that jobs run
 * concurrently, that a worker survives a throwing job, that destruction still runs queued jobs,
 * and that zero threads is refused. The last test covers InFlightSet, a set of ids added in
 * batches and removed one at a time.
 */
#include "alerts/src/engine/shared/worker_pool.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

#include "alerts/src/engine/shared/in_flight_set.hpp"

#include <gtest/gtest.h>

namespace zanvil::alerts {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, RunsJobsOnAllItsWorkersAtOnce) {
  auto pool = WorkerPool::create(4, "test");
  ASSERT_TRUE(pool) << pool.error().debug();
  EXPECT_EQ((*pool)->size(), 4u);
  // Each job waits until all four run: with fewer workers at once, none would finish.
  std::mutex mutex;
  std::condition_variable all_started;
  int started = 0;
  std::vector<std::future<bool>> finished;
  for (int i = 0; i < 4; ++i) {
    // Each job gets its own promise through a shared pointer copied into the job, so the promise
    // outlives the loop iteration.
    auto done = std::make_shared<std::promise<bool>>();
    finished.push_back(done->get_future());
    (*pool)->post([&, done] {
      std::unique_lock lock(mutex);
      ++started;
      all_started.notify_all();
      // The wait is bounded at 10 s and records whether all four jobs started, so a pool running
      // fewer at once fails the test instead of hanging. notify_all wakes the jobs already waiting
      // so they recheck the count.
      done->set_value(all_started.wait_for(lock, 10s, [&] { return started == 4; }));
    });
  }
  for (auto& result : finished) {
    EXPECT_TRUE(result.get());
  }
}

TEST(WorkerPool, AJobThatThrowsDoesNotTakeItsWorkerDown) {
  auto pool = WorkerPool::create(1, "test");
  ASSERT_TRUE(pool);
  (*pool)->post([] { throw std::runtime_error("job failed"); });
  // With one worker, this job runs only if that worker survived the throw.
  std::promise<void> ran;
  (*pool)->post([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
}

TEST(WorkerPool, QueuedJobsStillRunWhenThePoolIsDropped) {
  std::atomic<int> ran = 0;
  std::promise<void> last;
  {
    // One worker, and the first job sleeps 50 ms, so the other two jobs are still queued when the
    // pool goes out of scope at the end of the block.
    auto pool = WorkerPool::create(1, "test");
    ASSERT_TRUE(pool);
    (*pool)->post([] { std::this_thread::sleep_for(50ms); });
    (*pool)->post([&] { ++ran; });
    (*pool)->post([&] {
      ++ran;
      last.set_value();
    });
  }
  // Both queued jobs ran even though the pool was destroyed first.
  EXPECT_EQ(last.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(ran, 2);
}

TEST(WorkerPool, APoolWithoutWorkersCannotBeBuilt) {
  const auto pool = WorkerPool::create(0, "test");
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().message(), "a worker pool needs at least one thread");
}

TEST(InFlightSet, BatchesGoInAndIdsComeOutOneByOne) {
  InFlightSet set;
  const std::vector<std::string> batch = {"a", "b", "c"};
  set.add_all(batch);
  // The copy is taken before the removals. Removing an id that is not in the set changes nothing.
  auto copy = set.snapshot();
  set.remove("b");
  set.remove("unknown");
  EXPECT_EQ(copy.size(), 3u);  // a copy does not follow the set
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.contains("a"));
  EXPECT_FALSE(set.contains("b"));
}

}  // namespace
}  // namespace zanvil::alerts
