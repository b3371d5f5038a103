/*
 * Builds the server from its options and runs it: bind resolves the address, creates the I/O
 * context pool and the listener, and run() starts accepting, then blocks in the pool until stop()
 * or a listener failure calls finish(). finish records the first outcome and stops the pool. Each
 * accepted socket is wrapped in a Connection (with TLS when configured) and handed to a
 * ProtocolDetector on the socket's own context. The mutex guards ran_ and outcome_, which are
 * touched from the caller's thread and from the I/O threads.
 */
#include "service/src/httpd/transport/http_server.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <thread>
#include <utility>

#include "service/src/httpd/transport/connection.hpp"
#include "service/src/httpd/transport/protocol_detector.hpp"
#include "service/src/httpd/transport/tls_settings.hpp"

#include <boost/asio/post.hpp>
#include <fmt/format.h>

namespace zv::service::httpd {
namespace {

unsigned io_thread_count(unsigned configured) {
  if (configured > 0) {
    return configured;
  }
  // Example: a machine with 1 core, or one where hardware_concurrency() reports 0, gets 2 threads;
  // one with 8 cores gets 8.
  return std::max(2u, std::thread::hardware_concurrency());
}

Result<boost::asio::ip::tcp::endpoint> resolve(const std::string& host, std::uint16_t port) {
  // A short-lived io_context only for the blocking resolve, since the pool does not exist yet.
  boost::asio::io_context io_context;
  boost::asio::ip::tcp::resolver resolver(io_context);
  boost::system::error_code ec;
  const auto results = resolver.resolve(host, std::to_string(port),
                                        boost::asio::ip::tcp::resolver::numeric_service, ec);
  if (ec || results.empty()) {
    Error error("Unable to look up hostname " + host);
    if (ec) {
      error = Error(ec.message()).context("Unable to look up hostname " + host);
    }
    return fail(std::move(error));
  }
  // Only the first address found is used, even when the host resolves to several.
  return results.begin()->endpoint();
}

}  // namespace

Result<std::unique_ptr<HttpServer>> HttpServer::bind(HttpServerOptions options,
                                                     RequestHandler handler) {
  const auto endpoint = ZV_TRY(resolve(options.host, options.port));
  try {
    auto pool = std::make_shared<IoContextPool>(io_thread_count(options.io_threads));
    auto listener = ZV_TRY(Listener::bind(*pool, endpoint, options.accept_retry_delay));
    std::unique_ptr<HttpServer> server(new HttpServer(pool, std::move(listener)));
    // Set after construction but before run() can start accepting, so every connection sees it; it
    // bundles the handler, options and pool that every session shares.
    server->context_ = std::make_shared<const SessionContext>(
        SessionContext{std::move(handler), std::move(options), pool});
    return server;
  } catch (const std::exception& e) {  // no I/O context or socket could be made
    return fail(fmt::format("Unable to start the HTTP server: {}", e.what()));
  }
}

HttpServer::HttpServer(std::shared_ptr<IoContextPool> pool, std::shared_ptr<Listener> listener)
    : pool_(std::move(pool)), listener_(std::move(listener)) {}

HttpServer::~HttpServer() {
  // Not running: sockets close with the I/O contexts.
  pool_->stop();
}

Result<void> HttpServer::run() {
  {
    std::lock_guard lock(mutex_);
    if (ran_) {
      return fail("The HTTP server can only run once");
    }
    ran_ = true;
  }
  listener_->start([this](Socket socket) { on_connection(std::move(socket)); },
                   [this](Error error) { finish(std::unexpected(std::move(error))); });
  // Blocks until the pool stops; meanwhile the listener's callbacks may set outcome_ from I/O
  // threads, hence the lock below.
  Result<void> threads = pool_->run();
  std::lock_guard lock(mutex_);
  if (!threads) {
    return std::unexpected(std::move(threads).error());
  }
  // A failure to start the threads wins; otherwise the recorded outcome, or success when nothing
  // was recorded.
  return outcome_.value_or(Result<void>{});
}

void HttpServer::stop() {
  // The I/O contexts stop only once the listening socket is closed, so that no client connects
  // to a server that no longer serves.
  listener_->close([this] { finish({}); });
}

void HttpServer::finish(Result<void> outcome) {
  {
    std::lock_guard lock(mutex_);
    // Only the first outcome is kept: a listener failure after stop(), or a second stop(), leaves
    // it unchanged.
    if (!outcome_) {
      outcome_ = std::move(outcome);
    }
  }
  pool_->stop();
}

void HttpServer::on_connection(Socket socket) {
  const Executor executor = socket.get_executor();
  auto detector = std::make_shared<ProtocolDetector>(
      std::make_unique<Connection>(std::move(socket), context_->options.tls.get()), context_);
  // Started on the connection's own context, where everything it does runs.
  boost::asio::post(executor, [detector = std::move(detector)] { detector->start(); });
}

}  // namespace zv::service::httpd
