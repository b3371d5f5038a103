#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "utils/src/error.hpp"

namespace zanvil::alerts {

// WorkerPool: a fixed number of detached threads that run queued jobs in order of arrival.
// Queuing never blocks and never waits for a job. A job that throws is logged and the worker
// goes on. The service keeps its pool for the life of the process; when a pool is dropped
// (tests, benchmarks), its workers finish the queued jobs and end, unjoined.
class WorkerPool {
 public:
  // Starts `threads` workers named after `name` in the log; fails when a thread cannot be
  // started (the workers already started then end).
  static zv::Result<std::shared_ptr<WorkerPool>> create(std::size_t threads, std::string name);

  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::move_only_function<void()> job);

  std::size_t size() const { return threads_; }
  // Jobs queued and not yet taken by a worker.
  std::size_t queued() const;

 private:
  // Queue: the jobs and what the workers wait on; shared with the detached threads, which may
  // outlive the pool object.
  struct Queue {
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::move_only_function<void()>> jobs;
    bool closed = false;
  };

  WorkerPool(std::size_t threads, std::shared_ptr<Queue> queue)
      : threads_(threads), queue_(std::move(queue)) {}

  static void close(Queue& queue);
  static void work(const std::shared_ptr<Queue>& queue, const std::string& name);

  std::size_t threads_;
  std::shared_ptr<Queue> queue_;
};

}  // namespace zanvil::alerts
