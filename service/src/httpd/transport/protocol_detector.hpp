#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "service/src/httpd/transport/connection.hpp"
#include "service/src/httpd/transport/read_deadline.hpp"
#include "service/src/httpd/transport/session_context.hpp"

namespace zv::service::httpd {

// ProtocolDetector: the first step of every connection. It reads the first bytes (which, with
// TLS, drives the handshake), then hands the connection and those bytes to an HTTP/2 session
// (ALPN "h2", or the client preface on a plain connection) or an HTTP/1.1 session.
class ProtocolDetector : public std::enable_shared_from_this<ProtocolDetector> {
 public:
  ProtocolDetector(std::unique_ptr<Connection> connection,
                   std::shared_ptr<const SessionContext> context);

  void start();

 private:
  enum class Protocol { Undecided, Http1, Http2 };

  void do_read();
  void on_read(const boost::system::error_code& ec, std::size_t n);
  Protocol decide() const;
  void hand_over(Protocol protocol);
  bool on_deadline();

  std::unique_ptr<Connection> connection_;
  std::shared_ptr<const SessionContext> context_;
  ReadDeadline deadline_;
  std::array<char, 4096> read_buffer_;
  std::string received_;
};

}  // namespace zv::service::httpd
