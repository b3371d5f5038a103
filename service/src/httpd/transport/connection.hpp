#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "service/src/httpd/transport/io_context_pool.hpp"
#include "service/src/httpd/transport/tls_settings.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>

namespace zv::service::httpd {

// The error of every read and write after a failed TLS handshake: "This stream already
// permanently failed to handshake SSL".
boost::system::error_code handshake_failed_error();

// A read that ended because the peer closed its side (with or without TLS close_notify).
bool is_end_of_stream(const boost::system::error_code& ec);

// Errors of clients going away (an end of stream, a reset, a broken pipe, a failed TLS
// handshake) or of our own cancelling, which are not worth a log line.
bool is_harmless_connection_error(const boost::system::error_code& ec);

// Connection: one accepted TCP connection as a byte stream, plain or TLS, with its states
// and the connection counters. With TLS the first read or write drives the handshake; a failed
// handshake makes every later read and write fail. Owned by the session serving it; used only
// on its socket's I/O context.
class Connection {
 public:
  enum class State { Plain, Handshaking, Established, Failed };

  // Counts an opened connection. `tls` null means a plain connection.
  Connection(Socket socket, const TlsSettings* tls);
  // Counts a closed connection.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  State state() const { return state_; }
  bool is_tls() const { return tls_.has_value(); }
  const Executor& executor() const { return executor_; }
  const std::string& remote_address() const { return remote_address_; }
  // ALPN chose HTTP/2 during the handshake.
  bool negotiated_h2() const;

  // Handler: void(error_code, std::size_t). The first end-of-stream is counted.
  template <class Handler>
  void async_read_some(boost::asio::mutable_buffer buffer, Handler&& handler);
  // Writes all of `buffers` (which must stay valid until the handler runs).
  // Handler: void(error_code, std::size_t).
  template <class Buffers, class Handler>
  void async_write(const Buffers& buffers, Handler&& handler);

  // Sends FIN, then reads and drops what the peer still sends for at most `max_wait` before
  // closing, so that a client still uploading sees our last response rather than a reset.
  // `owner` keeps the connection alive meanwhile.
  void linger_close(std::shared_ptr<void> owner, std::chrono::milliseconds max_wait);
  // Closes at once; pending operations complete with operation_aborted.
  void close();

 private:
  struct Linger;

  template <class Handler>
  void handshake_then(Handler&& then);
  template <class Handler>
  void fail_later(Handler&& handler);
  void note_read(const boost::system::error_code& ec);
  void linger_read(std::shared_ptr<void> owner);

  Socket socket_;
  Executor executor_;
  std::optional<boost::asio::ssl::stream<Socket&>> tls_;
  State state_;
  bool saw_end_of_stream_ = false;
  std::string remote_address_;
  std::unique_ptr<Linger> linger_;
};

template <class Handler>
void Connection::handshake_then(Handler&& then) {
  tls_->async_handshake(
      boost::asio::ssl::stream_base::server,
      [this, then = std::forward<Handler>(then)](const boost::system::error_code& ec) mutable {
        state_ = ec ? State::Failed : State::Established;
        std::move(then)(ec);
      });
}

template <class Handler>
void Connection::fail_later(Handler&& handler) {
  boost::asio::post(executor_, [handler = std::forward<Handler>(handler)]() mutable {
    std::move(handler)(handshake_failed_error(), std::size_t{0});
  });
}

template <class Handler>
void Connection::async_read_some(boost::asio::mutable_buffer buffer, Handler&& handler) {
  auto counted = [this, handler = std::forward<Handler>(handler)](
                     const boost::system::error_code& ec, std::size_t n) mutable {
    note_read(ec);
    std::move(handler)(ec, n);
  };
  switch (state_) {
    case State::Plain:
      socket_.async_read_some(buffer, std::move(counted));
      return;
    case State::Established:
      tls_->async_read_some(buffer, std::move(counted));
      return;
    case State::Handshaking:
      handshake_then([this, buffer,
                      counted = std::move(counted)](const boost::system::error_code& ec) mutable {
        if (ec) {
          std::move(counted)(ec, 0);
        } else {
          tls_->async_read_some(buffer, std::move(counted));
        }
      });
      return;
    case State::Failed:
      fail_later(std::move(counted));
      return;
  }
}

template <class Buffers, class Handler>
void Connection::async_write(const Buffers& buffers, Handler&& handler) {
  switch (state_) {
    case State::Plain:
      boost::asio::async_write(socket_, buffers, std::forward<Handler>(handler));
      return;
    case State::Established:
      boost::asio::async_write(*tls_, buffers, std::forward<Handler>(handler));
      return;
    case State::Handshaking:
      handshake_then([this, buffers, handler = std::forward<Handler>(handler)](
                         const boost::system::error_code& ec) mutable {
        if (ec) {
          std::move(handler)(ec, 0);
        } else {
          boost::asio::async_write(*tls_, buffers, std::move(handler));
        }
      });
      return;
    case State::Failed:
      fail_later(std::forward<Handler>(handler));
      return;
  }
}

}  // namespace zv::service::httpd
