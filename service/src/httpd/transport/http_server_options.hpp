#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zv::service::httpd {

class TlsSettings;

// HttpServerOptions: where the server listens and the limits every connection lives under.
// The defaults suit production; tests shorten the time-outs.
struct HttpServerOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;  // 0: any free port, see HttpServer::port()
  // Null: plain connections (HTTP/1.1 and HTTP/2 with prior knowledge).
  std::shared_ptr<const TlsSettings> tls;
  // 0: one per core, at least 2.
  unsigned io_threads = 0;
  // A request (head and body) must arrive within this time of the server starting to wait for
  // it; it is also how long an idle keep-alive connection and a TLS handshake may take.
  std::chrono::milliseconds read_timeout{std::chrono::seconds(30)};
  std::size_t header_limit = 16 * 1024;
  // Bodies longer than this reach the handler cut to body_limit + 1 bytes and flagged.
  std::size_t body_limit = 1024 * 1024;
  // HTTP/1.1 requests of one connection read ahead of their responses.
  std::size_t max_pipelined = 16;
  std::uint32_t h2_max_concurrent_streams = 100;
  // Pause of the accept loop after running out of file descriptors or memory.
  std::chrono::milliseconds accept_retry_delay{100};
};

}  // namespace zv::service::httpd
