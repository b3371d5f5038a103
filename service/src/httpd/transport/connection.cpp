#include "service/src/httpd/transport/connection.hpp"

#include <array>
#include <string_view>

#include "service/src/httpd/http_metrics.hpp"

#include <boost/asio/ssl/error.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>

namespace zv::service::httpd {
namespace {

// ConnectionCategory: the connection's own errors. Boost's category base has a protected
// non-virtual destructor by design; categories are never deleted through it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class ConnectionCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "zv_service::httpd::connection"; }
  std::string message(int) const override {
    return "This stream already permanently failed to handshake SSL";
  }
};
#pragma GCC diagnostic pop

std::string format_endpoint(const Socket& socket) {
  boost::system::error_code ec;
  const auto endpoint = socket.remote_endpoint(ec);
  if (ec) {
    return {};
  }
  const auto address = endpoint.address();
  if (address.is_v6()) {
    return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
  }
  return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

}  // namespace

boost::system::error_code handshake_failed_error() {
  static const ConnectionCategory category;
  return {1, category};
}

bool is_end_of_stream(const boost::system::error_code& ec) {
  return ec == boost::asio::error::eof || ec == boost::asio::ssl::error::stream_truncated;
}

bool is_harmless_connection_error(const boost::system::error_code& ec) {
  return ec == boost::asio::error::operation_aborted || is_end_of_stream(ec) ||
         ec == boost::asio::error::connection_reset || ec == boost::asio::error::broken_pipe ||
         ec == handshake_failed_error();
}

// Linger: what a lingering close needs, made only for connections that close that way.
struct Connection::Linger {
  explicit Linger(const Executor& executor) : timer(executor) {}
  Timer timer;
  std::array<char, 4096> sink;
};

Connection::Connection(Socket socket, const TlsSettings* tls)
    : socket_(std::move(socket)),
      executor_(socket_.get_executor()),
      state_(tls ? State::Handshaking : State::Plain),
      remote_address_(format_endpoint(socket_)) {
  http_metrics().open_connections.increment();
  boost::system::error_code ignored;
  // Responses are written whole; waiting for more to coalesce only adds latency.
  socket_.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
  if (tls) {
    tls_.emplace(socket_, tls->context());
  }
}

Connection::~Connection() {
  close();
  http_metrics().closed_connections.increment();
}

bool Connection::negotiated_h2() const {
  if (state_ != State::Established) {
    return false;
  }
  const unsigned char* protocol = nullptr;
  unsigned int length = 0;
  // Reading the negotiated protocol does not change the stream; Asio only offers a non-const
  // handle.
  auto& stream = const_cast<boost::asio::ssl::stream<Socket&>&>(*tls_);
  SSL_get0_alpn_selected(stream.native_handle(), &protocol, &length);
  return std::string_view(reinterpret_cast<const char*>(protocol), length) == "h2";
}

void Connection::note_read(const boost::system::error_code& ec) {
  // A handshake cut short by the peer is a failed handshake, not an end of stream.
  if (is_end_of_stream(ec) && !saw_end_of_stream_ && state_ != State::Failed) {
    saw_end_of_stream_ = true;
    http_metrics().eof_connections.increment();
  }
}

void Connection::linger_close(std::shared_ptr<void> owner, std::chrono::milliseconds max_wait) {
  boost::system::error_code ignored;
  socket_.shutdown(Socket::shutdown_send, ignored);
  if (linger_) {
    return;
  }
  linger_ = std::make_unique<Linger>(executor_);
  linger_->timer.expires_after(max_wait);
  linger_->timer.async_wait([this, owner](const boost::system::error_code& ec) {
    if (!ec) {
      close();
    }
  });
  linger_read(std::move(owner));
}

void Connection::linger_read(std::shared_ptr<void> owner) {
  // Below TLS: what is left is only drained, never decrypted.
  socket_.async_read_some(
      boost::asio::buffer(linger_->sink),
      [this, owner = std::move(owner)](const boost::system::error_code& ec, std::size_t) mutable {
        note_read(ec);
        if (ec) {
          close();
          return;
        }
        linger_read(std::move(owner));
      });
}

void Connection::close() {
  boost::system::error_code ignored;
  if (linger_) {
    linger_->timer.cancel();
  }
  if (socket_.is_open()) {
    socket_.shutdown(Socket::shutdown_both, ignored);
    socket_.close(ignored);
  }
}

}  // namespace zv::service::httpd
