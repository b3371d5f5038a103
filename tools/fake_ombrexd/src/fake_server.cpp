/*
 * Assembles the request handler and runs the server's parts in order. The router gets a blocking
 * pool and the API, control and console routes, then goes through CORS and the request pipeline,
 * and the outage gate wraps it all outermost. FakeServer::start creates the shared state, fills
 * the data history, binds the listener and starts its serving thread, optionally starts the
 * trickle, then starts the handshakes, which need the public URL that binding sets. stop and the
 * destructor unwind this: held queries are released, the listener stops, and wait joins the
 * serving thread.
 */
#include "tools/fake_ombrexd/src/fake_server.hpp"

#include <utility>

#include "service/src/httpd/routing/blocking_pool.hpp"
#include "service/src/httpd/routing/cors.hpp"
#include "service/src/httpd/routing/request_pipeline.hpp"
#include "service/src/httpd/routing/router.hpp"
#include "tools/fake_ombrexd/src/api_endpoints.hpp"
#include "tools/fake_ombrexd/src/console_redirect.hpp"
#include "tools/fake_ombrexd/src/control_endpoints.hpp"
#include "utils/src/log.hpp"
#include "utils/src/time_helpers.hpp"

#include <fmt/format.h>

namespace zv::fake_ombrexd {
namespace {

constexpr std::string_view kTarget = "fake_ombrexd::fake_server";
// Control requests may carry many records.
constexpr std::size_t kBodyLimit = std::size_t{64} << 20;

// While the faults take the server down, every request but the control routes' closes its
// connection unanswered; the control routes stay up, so that a test can end the outage.
service::httpd::RequestHandler outage_gate(std::shared_ptr<ServerState> state,
                                           service::httpd::RequestHandler handler) {
  return [state = std::move(state), handler = std::move(handler)](
             service::httpd::HttpRequest request, service::httpd::Responder respond) {
    // The match is on the path prefix alone; the 503 body is set, but drop_connection makes the
    // connection close instead of answering.
    if (!request.path.starts_with("/control/") && state->faults.down()) {
      service::httpd::HttpResponse dropped =
          service::httpd::HttpResponse::with_body(503, "text/plain; charset=utf-8", "down\n");
      dropped.drop_connection = true;
      respond(std::move(dropped));
      return;
    }
    handler(std::move(request), std::move(respond));
  };
}

Result<service::httpd::RequestHandler> request_handler(const std::shared_ptr<ServerState>& state,
                                                       const FakeServerOptions& options) {
  auto router = std::make_shared<service::httpd::Router>(
      "/", std::make_shared<service::httpd::BlockingPool>(options.blocking_threads));
  ApiEndpoints::add_routes(*router, state);
  ControlEndpoints::add_routes(*router, state);
  ConsoleRedirect::add_routes(*router, state);
  // CORS with default options; if it cannot be created, start fails.
  const service::httpd::Cors cors = ZV_TRY(service::httpd::Cors::create({}));
  // The gate is outermost, so a dropped request never reaches the pipeline's logging or the
  // router.
  return outage_gate(state,
                     service::httpd::request_pipeline(
                         std::move(router), cors,
                         service::HttpdOptions{.log_successful_requests = options.log_requests}));
}

}  // namespace

Result<std::unique_ptr<FakeServer>> FakeServer::start(Description description,
                                                      FakeServerOptions options) {
  auto state = std::make_shared<ServerState>(std::move(description));
  std::unique_ptr<FakeServer> server(new FakeServer(std::move(options), std::move(state)));
  // The current time, cast to an unsigned count, anchors the records the feeder generates.
  const auto now = static_cast<std::uint64_t>(utils::get_time());
  server->feeder_ =
      std::make_unique<DataFeeder>(server->state_->description, server->state_->data, now);
  // The history is filled before binding, so the first query already sees every record.
  ZV_TRY(server->feeder_->fill_history());
  // Binding must precede the handshakes: it records the port and public URL they announce.
  ZV_TRY(server->bind());
  if (server->options_.trickle) {
    server->feeder_->start_trickle();
  }
  ZV_TRY(server->start_handshakes());
  log::info(kTarget, "Serving {} records at {}", server->state_->data.tx(), server->url());
  return server;
}

FakeServer::FakeServer(FakeServerOptions options, std::shared_ptr<ServerState> state)
    : options_(std::move(options)), state_(std::move(state)) {}

// The handshake initiators go first, then the listener is stopped and its thread joined (the
// result is discarded), and the feeder is destroyed last, once the serving thread has ended.
FakeServer::~FakeServer() {
  handshakes_.clear();
  stop();
  (void)wait();
  feeder_.reset();
}

std::string FakeServer::url() const {
  return fmt::format("http://{}:{}/", options_.host, port());
}

void FakeServer::stop() {
  // Held queries would keep the server's threads from ending.
  state_->faults.stop_holding();
  // server_ is null when start failed before binding, for example while filling the history.
  if (server_) {
    server_->stop();
  }
}

// The mutex makes concurrent waits join one after the other; a later call finds the thread
// unjoinable. With no stored outcome (never bound) the result is success.
Result<void> FakeServer::wait() {
  std::lock_guard lock(mutex_);
  if (serving_.joinable()) {
    serving_.join();
  }
  return outcome_.value_or(Result<void>());
}

Result<void> FakeServer::bind() {
  service::httpd::HttpServerOptions http;
  http.host = options_.host;
  http.port = options_.port;
  http.io_threads = options_.io_threads;
  http.body_limit = kBodyLimit;
  auto handler = ZV_TRY(request_handler(state_, options_));
  server_ = ZV_TRY(service::httpd::HttpServer::bind(std::move(http), std::move(handler)));
  // Read back from the listener, so with port 0 the port actually chosen is recorded.
  state_->port = server_->port();
  // url() uses the bound port, which is why this follows binding.
  state_->public_url = options_.public_url.value_or(url());
  // run blocks until the server stops; its outcome is stored for wait, which reads it only after
  // joining this thread.
  serving_ = std::thread([this] {
    auto outcome = server_->run();
    if (!outcome) {
      log::error(kTarget, "The server stopped: {}", outcome.error().debug());
    }
    outcome_ = std::move(outcome);
  });
  return {};
}

Result<void> FakeServer::start_handshakes() {
  // Each descriptor file gets its own initiator.
  for (const std::filesystem::path& descriptor : options_.handshakes) {
    HandshakeOptions handshake{
        .descriptor = descriptor,
        .url = state_->public_url,
        .retry_pause = options_.handshake_retry_pause,
        .repeat_interval = options_.handshake_interval,
        .on_descriptor =
            [state = state_, descriptor](const ServiceDescriptor& service) {
              // Registers the service under the name from its file, pointing at this descriptor
              // path, so that it can then log in.
              state->logins.add({.name = service.file.name, .descriptor = descriptor});
            },
    };
    // A failure ends start; initiators already started stay in handshakes_ and go with the server.
    auto initiator = ZV_TRY(HandshakeInitiator::create(std::move(handshake)));
    initiator->start();
    handshakes_.push_back(std::move(initiator));
  }
  return {};
}

}  // namespace zv::fake_ombrexd
