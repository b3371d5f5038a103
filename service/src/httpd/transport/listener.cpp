/*
 * Owns the listening socket and its accept loop. bind opens the socket, sets address reuse, binds
 * and listens, and its error names the step that failed. start posts the first accept onto the
 * acceptor's context, and each completion queues the next accept before handing the socket on.
 * Errors are sorted three ways: those that end the loop go to on_failure, those that need a timed
 * pause wait before retrying, and all others are retried at once. close runs on that same context,
 * so acceptor_ and the timer are only touched from one thread.
 */
#include "service/src/httpd/transport/listener.hpp"

#include <cerrno>
#include <exception>
#include <string_view>
#include <utility>

#include "utils/src/log.hpp"
#include "utils/src/rate_limited_logging.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <fmt/format.h>

namespace zv::service::httpd {
namespace {

constexpr std::string_view kLogTarget = "zv_service::httpd";
// A failed-accept warning is logged at most once per this many seconds.
constexpr double kWarningPeriodSeconds = 10;

// Errors after which the listening socket itself is unusable.
bool ends_listener(const boost::system::error_code& ec) {
  return ec == boost::asio::error::bad_descriptor || ec == boost::asio::error::invalid_argument ||
         ec == boost::asio::error::not_socket || ec == boost::asio::error::operation_not_supported;
}

// Errors that will repeat at once unless the loop waits for resources to come back.
bool needs_pause(const boost::system::error_code& ec) {
  // ENFILE, the system-wide open-file limit, is compared by its errno value.
  return ec == boost::asio::error::no_descriptors || ec.value() == ENFILE ||
         ec == boost::asio::error::no_buffer_space || ec == boost::asio::error::no_memory;
}

Error bind_error(std::string_view what, const boost::asio::ip::tcp::endpoint& endpoint,
                 const boost::system::error_code& ec) {
  return Error(fmt::format("Unable to {} {}:{}: {}", what, endpoint.address().to_string(),
                           endpoint.port(), ec.message()));
}

}  // namespace

Result<std::shared_ptr<Listener>> Listener::bind(IoContextPool& pool,
                                                 const boost::asio::ip::tcp::endpoint& endpoint,
                                                 std::chrono::milliseconds retry_delay) {
  // The pool's first context, where the accept handlers, the retry timer and close() all run.
  Acceptor acceptor(pool.executor(0));
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) {
    // Address reuse lets a restarted server bind the port while old connections are still in
    // TIME_WAIT.
    acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
  }
  if (ec) {
    return fail(bind_error("open a socket for", endpoint, ec));
  }
  if (acceptor.bind(endpoint, ec); ec) {
    return fail(bind_error("bind to", endpoint, ec));
  }
  // max_listen_connections asks the system for its largest allowed backlog.
  if (acceptor.listen(boost::asio::socket_base::max_listen_connections, ec); ec) {
    return fail(bind_error("listen on", endpoint, ec));
  }
  return std::shared_ptr<Listener>(new Listener(pool, std::move(acceptor), retry_delay));
}

Listener::Listener(IoContextPool& pool, Acceptor acceptor, std::chrono::milliseconds retry_delay)
    : pool_(pool),
      acceptor_(std::move(acceptor)),
      local_endpoint_(acceptor_.local_endpoint()),
      retry_timer_(acceptor_.get_executor()),
      retry_delay_(retry_delay) {}

void Listener::start(AcceptHandler on_accept, FailureHandler on_failure) {
  on_accept_ = std::move(on_accept);
  on_failure_ = std::move(on_failure);
  boost::asio::post(acceptor_.get_executor(), [self = shared_from_this()] { self->do_accept(); });
}

void Listener::close(std::function<void()> after) {
  // Posted so the close runs on the acceptor's own context and not on the caller's thread; the
  // captured shared_ptr keeps the listener alive until then.
  boost::asio::post(acceptor_.get_executor(),
                    [self = shared_from_this(), after = std::move(after)] {
                      boost::system::error_code ignored;
                      // Cancelling the timer keeps a paused loop from accepting again, and closing
                      // the acceptor aborts a pending accept, whose handler then returns early.
                      self->retry_timer_.cancel();
                      self->acceptor_.close(ignored);
                      if (after) {
                        after();
                      }
                    });
}

void Listener::do_accept() {
  // The socket goes to the next context of the pool; this handler runs on the acceptor's.
  acceptor_.async_accept(
      pool_.next_executor(),
      [self = shared_from_this()](const boost::system::error_code& ec, Socket socket) {
        self->on_accept(ec, std::move(socket));
      });
}

void Listener::on_accept(const boost::system::error_code& ec, Socket socket) {
  // The is_open check also covers an accept that completed just before close(): its socket is
  // dropped instead of being served.
  if (ec == boost::asio::error::operation_aborted || !acceptor_.is_open()) {
    return;  // closed
  }
  if (!ec) {
    // The next accept is queued first, so an exception from on_accept_ below cannot stop the loop.
    do_accept();
    try {
      on_accept_(std::move(socket));
    } catch (const std::exception& e) {
      log::error(kLogTarget, "Unable to set up an accepted connection: {}", e.what());
    }
    return;
  }
  if (ends_listener(ec)) {
    on_failure_(Error(fmt::format("Accepting connections failed: {}", ec.message())));
    return;
  }
  ZV_RATELIMITED(kWarningPeriodSeconds,
                 [&] { log::warn(kLogTarget, "Unable to accept a connection: {}", ec.message()); });
  // Example: running out of descriptors would fail again immediately, so the loop waits
  // retry_delay_ (100 ms by default) before accepting; any other error is retried at once.
  if (needs_pause(ec)) {
    pause_then_accept();
  } else {
    do_accept();
  }
}

void Listener::pause_then_accept() {
  retry_timer_.expires_after(retry_delay_);
  retry_timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    // Does not resume when the wait was cancelled or the listener was closed in the meantime.
    if (!ec && self->acceptor_.is_open()) {
      self->do_accept();
    }
  });
}

}  // namespace zv::service::httpd
