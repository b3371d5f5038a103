#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include "utils/src/error.hpp"

#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace zv::service::httpd {

using Executor = boost::asio::io_context::executor_type;
using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, Executor>;
using Acceptor = boost::asio::basic_socket_acceptor<boost::asio::ip::tcp, Executor>;
using Timer = boost::asio::basic_waitable_timer<
    std::chrono::steady_clock, boost::asio::wait_traits<std::chrono::steady_clock>, Executor>;

// IoContextPool: the server's I/O threads, each running an io_context of its own (one event
// loop per thread, as nginx has one per worker). A connection stays on one context all its
// life, so its handlers never run concurrently and need no strand; responses from other
// threads are posted to that context.
class IoContextPool {
 public:
  explicit IoContextPool(std::size_t size);
  IoContextPool(const IoContextPool&) = delete;
  IoContextPool& operator=(const IoContextPool&) = delete;

  std::size_t size() const { return contexts_.size(); }
  Executor executor(std::size_t index) const { return contexts_[index]->get_executor(); }
  // The contexts in turn, for spreading connections; from any thread.
  Executor next_executor();

  // Runs every context, the first on the calling thread, until stop(); an error when the
  // threads could not be started.
  Result<void> run();
  // Makes run() return; from any thread, also before run().
  void stop();

 private:
  void run_one(boost::asio::io_context& context);

  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::atomic<std::size_t> next_{0};
};

}  // namespace zv::service::httpd
