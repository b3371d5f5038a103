#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "service/src/httpd/http_message.hpp"
#include "service/src/httpd/transport/http_server_options.hpp"
#include "service/src/httpd/transport/io_context_pool.hpp"
#include "service/src/httpd/transport/listener.hpp"
#include "service/src/httpd/transport/session_context.hpp"
#include "utils/src/error.hpp"

namespace zv::service::httpd {

// HttpServer: the HTTP transport of a service. One listener on the configured address;
// HTTP/1.1 and HTTP/2 (over TLS when configured) on every connection; a few I/O threads (an
// IoContextPool) that hand each request to the RequestHandler and write its response back.
class HttpServer {
 public:
  // Resolves the host (the first address found), binds and listens; serving starts with run().
  static Result<std::unique_ptr<HttpServer>> bind(HttpServerOptions options,
                                                  RequestHandler handler);
  // Must not run while run() is still serving on another thread; stop() and wait for it first.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The bound port (the one chosen by the system when the options said 0).
  std::uint16_t port() const { return listener_->local_endpoint().port(); }

  // Serves on the calling thread and io_threads - 1 more until the listener fails (its error)
  // or stop() is called (success). Once per server.
  Result<void> run();
  // Stops accepting and makes run() return; from any thread, while run() serves or before.
  void stop();

 private:
  HttpServer(std::shared_ptr<IoContextPool> pool, std::shared_ptr<Listener> listener);

  void on_connection(Socket socket);
  void finish(Result<void> outcome);

  // Declared first so that it goes last: sessions and the listener live inside it.
  std::shared_ptr<IoContextPool> pool_;
  std::shared_ptr<Listener> listener_;
  std::shared_ptr<const SessionContext> context_;
  std::mutex mutex_;
  std::optional<Result<void>> outcome_;  // set by the first of stop() and a listener failure
  bool ran_ = false;
};

}  // namespace zv::service::httpd
