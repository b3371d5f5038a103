/*
 * Runs a fixed set of single-threaded io_contexts. run() puts a work guard on each context so an
 * idle one does not return, starts a thread for every context except the first, runs the first on
 * the caller and joins the others once stop() has stopped them all. Connections are spread over
 * the contexts in turn through an atomic counter.
 */
#include "service/src/httpd/transport/io_context_pool.hpp"

#include <algorithm>
#include <exception>
#include <string_view>
#include <system_error>
#include <thread>

#include "utils/src/log.hpp"
#include "utils/src/thread_guard.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <fmt/format.h>

namespace zv::service::httpd {

IoContextPool::IoContextPool(std::size_t size) {
  // A size of 0 still yields one context, so the modulo in next_executor never divides by zero.
  for (std::size_t i = 0; i < std::max<std::size_t>(size, 1); ++i) {
    // One thread per context: Asio can skip the locking meant for several.
    contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
  }
}

Executor IoContextPool::next_executor() {
  // Relaxed ordering is enough, because only the spread matters and not the order; with 4
  // contexts, successive calls get 0, 1, 2, 3, 0, and so on.
  return executor(next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size());
}

Result<void> IoContextPool::run() {
  // Without these guards, a context with no pending work would return from run() at once and end
  // its thread.
  std::vector<boost::asio::executor_work_guard<Executor>> idle_guards;
  for (const auto& context : contexts_) {
    idle_guards.push_back(boost::asio::make_work_guard(context->get_executor()));
  }
  std::vector<std::thread> threads;
  Result<void> outcome;
  for (std::size_t i = 1; i < contexts_.size() && outcome; ++i) {
    auto thread = utils::start_guarded_thread("HTTP I/O", [this, i] { run_one(*contexts_[i]); });
    if (!thread) {
      outcome =
          fail(std::move(thread).error().context("Unable to start the HTTP server's threads"));
      // Stops the threads already started, so that run_one on the first context below returns and
      // they can be joined.
      stop();
    } else {
      threads.push_back(std::move(*thread));
    }
  }
  run_one(*contexts_.front());
  for (std::thread& thread : threads) {
    thread.join();
  }
  return outcome;
}

void IoContextPool::stop() {
  for (const auto& context : contexts_) {
    context->stop();
  }
}

void IoContextPool::run_one(boost::asio::io_context& context) {
  // A handler's exception is logged and run() is entered again, so one failing handler does not
  // end the thread.
  for (;;) {
    try {
      context.run();
      return;
    } catch (const std::exception& e) {
      log::error("zv_service::httpd", "Unexpected error on an HTTP I/O thread: {}", e.what());
    }
  }
}

}  // namespace zv::service::httpd
