#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "testsupport/src/loopback_listener.hpp"

typedef struct ssl_ctx_st SSL_CTX;

namespace zv::testing {

// SelfSignedTlsServer: an HTTPS server on 127.0.0.1 (a free port) whose certificate (for the
// address 127.0.0.1) is made when the server starts and signed by itself, so only a client
// that skips certificate verification gets an answer. Every request gets 200 with `body`.
class SelfSignedTlsServer {
 public:
  explicit SelfSignedTlsServer(std::string body);  // listening once constructed
  ~SelfSignedTlsServer();
  SelfSignedTlsServer(const SelfSignedTlsServer&) = delete;
  SelfSignedTlsServer& operator=(const SelfSignedTlsServer&) = delete;

  std::uint16_t port() const { return listener_.port(); }
  // "https://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "/") const;
  // The requests answered so far (handshakes that failed are not counted).
  std::size_t requests_answered() const { return requests_answered_; }

 private:
  void serve();
  void handle(int connection);

  std::string body_;
  SSL_CTX* context_ = nullptr;
  LoopbackListener listener_;
  std::atomic<std::size_t> requests_answered_ = 0;
  std::thread thread_;
};

}  // namespace zv::testing
