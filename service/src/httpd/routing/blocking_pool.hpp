#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace boost::asio {
class thread_pool;
}

namespace zv::service::httpd {

// BlockingPool: a fixed set of threads for request work that waits on the database or the
// query server, so that the I/O threads never block.
class BlockingPool {
 public:
  static constexpr std::size_t kDefaultThreads = 64;

  explicit BlockingPool(std::size_t threads = kDefaultThreads);
  // Runs the jobs already posted, then stops the threads.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues `job` to run on one of the pool's threads. A job that throws is logged; it never
  // takes a pool thread down.
  void post(std::move_only_function<void()> job);

  std::size_t size() const { return threads_; }

  // True while the calling thread runs a job of some BlockingPool: what code that waits on the
  // network checks before it does.
  static bool on_pool_thread();

 private:
  std::size_t threads_;
  std::unique_ptr<boost::asio::thread_pool> pool_;
};

}  // namespace zv::service::httpd
