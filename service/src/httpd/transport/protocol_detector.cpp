/*
 * Reads a connection's first bytes to choose HTTP/1.1 or HTTP/2, then hands the connection and
 * everything read so far to the chosen session. Over TLS, the ALPN result decides after the first
 * read. On plain connections, the bytes are compared with the HTTP/2 client preface until they
 * either differ or the whole preface has arrived. A read deadline closes a connection that sends
 * nothing in time, and it is stopped before hand-over.
 */
#include "service/src/httpd/transport/protocol_detector.hpp"

#include <string_view>
#include <utility>

#include "service/src/httpd/transport/h1_session.hpp"
#include "service/src/httpd/transport/h2_session.hpp"
#include "utils/src/log.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>

namespace zv::service::httpd {
namespace {

constexpr std::string_view kLogTarget = "zv_service::httpd";
// What an HTTP/2 client with prior knowledge sends first.
constexpr std::string_view kClientPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

}  // namespace

ProtocolDetector::ProtocolDetector(std::unique_ptr<Connection> connection,
                                   std::shared_ptr<const SessionContext> context)
    : connection_(std::move(connection)),
      context_(std::move(context)),
      deadline_(connection_->executor(), context_->options.read_timeout) {}

void ProtocolDetector::start() {
  // Started before the first read, so a client's silence counts against read_timeout; the weak
  // pointer lets the detector be freed without the timer holding it.
  deadline_.start(weak_from_this(), [this] { return on_deadline(); });
  do_read();
}

void ProtocolDetector::do_read() {
  connection_->async_read_some(
      boost::asio::buffer(read_buffer_),
      [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
        self->on_read(ec, n);
      });
}

void ProtocolDetector::on_read(const boost::system::error_code& ec, std::size_t n) {
  if (ec) {
    // Aborted reads and a client that simply hung up are expected, so only other errors are
    // logged.
    if (ec != boost::asio::error::operation_aborted && !is_end_of_stream(ec)) {
      log::debug(kLogTarget, "Connection from {} failed before its first request: {}",
                 connection_->remote_address(), ec.message());
    }
    deadline_.stop();
    connection_->close();
    return;
  }
  received_.append(read_buffer_.data(), n);
  const Protocol protocol = decide();
  if (protocol == Protocol::Undecided) {
    do_read();
    return;
  }
  hand_over(protocol);
}

ProtocolDetector::Protocol ProtocolDetector::decide() const {
  if (connection_->is_tls()) {
    return connection_->negotiated_h2() ? Protocol::Http2 : Protocol::Http1;
  }
  const std::string_view received(received_);
  // Example: after "PRI * HT" (8 bytes), all 8 match, so more is read; "GET / HT" differs and
  // means HTTP/1.1; 24 matching bytes, the whole preface, mean HTTP/2.
  const std::size_t compared = std::min(received.size(), kClientPreface.size());
  if (received.substr(0, compared) != kClientPreface.substr(0, compared)) {
    return Protocol::Http1;
  }
  return compared == kClientPreface.size() ? Protocol::Http2 : Protocol::Undecided;
}

void ProtocolDetector::hand_over(Protocol protocol) {
  deadline_.stop();
  if (protocol == Protocol::Http2) {
    // received_ carries the bytes already read, preface included, so the session processes them
    // before reading more; connection_ is moved out, leaving the detector with nothing to close.
    std::make_shared<H2Session>(std::move(connection_), context_, received_)->start();
  } else {
    std::make_shared<H1Session>(std::move(connection_), context_, received_)->start();
  }
}

bool ProtocolDetector::on_deadline() {
  log::debug(kLogTarget, "Closing connection from {}: nothing received in time",
             connection_->remote_address());
  connection_->close();
  return false;
}

}  // namespace zv::service::httpd
