#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "service/src/httpd/transport/io_context_pool.hpp"
#include "utils/src/error.hpp"

namespace zv::service::httpd {

// Listener: the accept loop of one bound TCP socket, on the first context of the pool. Every
// accepted socket (placed on the pool's contexts in turn) goes to `on_accept`. Running out of
// descriptors or memory only pauses the loop; an error that leaves the socket unusable ends it
// and goes to `on_failure`.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  using AcceptHandler = std::function<void(Socket)>;
  using FailureHandler = std::function<void(Error)>;

  static Result<std::shared_ptr<Listener>> bind(IoContextPool& pool,
                                                const boost::asio::ip::tcp::endpoint& endpoint,
                                                std::chrono::milliseconds retry_delay);

  void start(AcceptHandler on_accept, FailureHandler on_failure);
  // Stops accepting, then runs `after` (on an I/O thread); from any thread.
  void close(std::function<void()> after = {});
  const boost::asio::ip::tcp::endpoint& local_endpoint() const { return local_endpoint_; }

 private:
  Listener(IoContextPool& pool, Acceptor acceptor, std::chrono::milliseconds retry_delay);

  void do_accept();
  void on_accept(const boost::system::error_code& ec, Socket socket);
  void pause_then_accept();

  IoContextPool& pool_;
  Acceptor acceptor_;  // used on its own (single-threaded) context only
  boost::asio::ip::tcp::endpoint local_endpoint_;
  Timer retry_timer_;
  std::chrono::milliseconds retry_delay_;
  AcceptHandler on_accept_;
  FailureHandler on_failure_;
};

}  // namespace zv::service::httpd
