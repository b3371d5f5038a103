/*
 * Implements the worker pool. `create` starts detached threads that each loop in `work`, all
 * sharing one heap-allocated queue by shared_ptr so it can outlive the pool object. `post` appends
 * under the mutex and wakes one worker. The destructor and a failed start call `close`, which sets
 * the flag and wakes every worker. Workers keep taking jobs until the queue is both closed and
 * empty.
 */
#include "alerts/src/engine/shared/worker_pool.hpp"

#include <exception>
#include <utility>

#include "utils/src/log.hpp"
#include "utils/src/thread_guard.hpp"

namespace zanvil::alerts {
namespace {

constexpr std::string_view kTarget = "zanvil_alerts::implementation::worker_pool";

}  // namespace

zv::Result<std::shared_ptr<WorkerPool>> WorkerPool::create(std::size_t threads, std::string name) {
  if (threads == 0) {
    return zv::fail("a worker pool needs at least one thread");
  }
  // The queue is made before any thread starts, since each thread's lambda holds its own copy of
  // this pointer.
  auto queue = std::make_shared<Queue>();
  for (std::size_t i = 0; i < threads; ++i) {
    auto started =
        zv::utils::spawn_guarded_thread(name + " worker", [queue, name] { work(queue, name); });
    if (!started) {
      close(*queue);  // the workers already started end
      return zv::fail(std::move(started).error().context(
          fmt::format("starting worker {} of {} for {}", i + 1, threads, name)));
    }
  }
  // Built with new because the constructor is private, which std::make_shared cannot reach.
  return std::shared_ptr<WorkerPool>(new WorkerPool(threads, std::move(queue)));
}

WorkerPool::~WorkerPool() {
  close(*queue_);
}

void WorkerPool::close(Queue& queue) {
  {
    std::lock_guard lock(queue.mutex);
    queue.closed = true;
  }
  // Notifying after the lock is released lets woken workers take the mutex without blocking on it.
  queue.wake.notify_all();
}

void WorkerPool::post(std::move_only_function<void()> job) {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->jobs.push_back(std::move(job));
  }
  queue_->wake.notify_one();
}

std::size_t WorkerPool::queued() const {
  std::lock_guard lock(queue_->mutex);
  return queue_->jobs.size();
}

void WorkerPool::work(const std::shared_ptr<Queue>& queue, const std::string& name) {
  while (true) {
    std::move_only_function<void()> job;
    {
      std::unique_lock lock(queue->mutex);
      // The predicate guards against spurious wakeups. A closed queue that still holds jobs keeps
      // handing them out, so closing drains rather than drops.
      queue->wake.wait(lock, [&] { return !queue->jobs.empty() || queue->closed; });
      if (queue->jobs.empty()) {
        return;  // closed and drained
      }
      job = std::move(queue->jobs.front());
      queue->jobs.pop_front();
    }
    // The job runs outside the lock, so other workers can take jobs and `post` can queue more
    // while it runs.
    try {
      job();
    } catch (const std::exception& error) {
      zv::log::error(kTarget, "A job of {} failed: {}", name, error.what());
    } catch (...) {
      zv::log::error(kTarget, "A job of {} failed with an unknown exception", name);
    }
  }
}

}  // namespace zanvil::alerts
