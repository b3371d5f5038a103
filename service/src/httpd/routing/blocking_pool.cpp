/*
 * Runs blocking request work on a Boost.Asio thread pool. Each posted job is wrapped so that it
 * marks its thread as running pool work and so that any exception it throws ends in the log.
 */
#include "service/src/httpd/routing/blocking_pool.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "utils/src/log.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace zv::service::httpd {
namespace {

constexpr std::string_view kLogTarget = "zv_service::httpd::blocking_pool";

// The flag is per thread, so on_pool_thread answers only for the thread that asks.
thread_local bool running_pool_job = false;

// RunningPoolJob: marks the calling thread as running a pool job for its lifetime.
struct RunningPoolJob {
  RunningPoolJob() { running_pool_job = true; }
  ~RunningPoolJob() { running_pool_job = false; }
  RunningPoolJob(const RunningPoolJob&) = delete;
  RunningPoolJob& operator=(const RunningPoolJob&) = delete;
};

}  // namespace

bool BlockingPool::on_pool_thread() {
  return running_pool_job;
}

// pool_ is built from the clamped threads_, which is declared first, so asking for 0 threads gives
// 1.
BlockingPool::BlockingPool(std::size_t threads)
    : threads_(std::max<std::size_t>(threads, 1)),
      pool_(std::make_unique<boost::asio::thread_pool>(threads_)) {}

BlockingPool::~BlockingPool() {
  pool_->join();
}

void BlockingPool::post(std::move_only_function<void()> job) {
  boost::asio::post(*pool_, [job = std::move(job)]() mutable {
    const RunningPoolJob running;
    try {
      job();
    } catch (const std::exception& e) {
      log::error(kLogTarget, "Blocking job failed: {}", e.what());
    } catch (...) {
      log::error(kLogTarget, "Blocking job failed with an unknown exception");
    }
  });
}

}  // namespace zv::service::httpd
