#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/src/httpd/transport/http_server.hpp"
#include "tools/fake_ombrexd/src/data_feeder.hpp"
#include "tools/fake_ombrexd/src/description.hpp"
#include "tools/fake_ombrexd/src/handshake_initiator.hpp"
#include "tools/fake_ombrexd/src/server_state.hpp"
#include "utils/src/error.hpp"

namespace zv::fake_ombrexd {

// FakeServerOptions: where the server listens and what it does besides answering.
struct FakeServerOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;  // 0: any free port
  unsigned io_threads = 2;
  std::size_t blocking_threads = 8;
  bool trickle = true;  // keep adding records while running
  bool log_requests = true;
  // The URL announced in handshakes; default http://<host>:<port>/.
  std::optional<std::string> public_url;
  // Descriptor files of services to start the handshake with.
  std::vector<std::filesystem::path> handshakes;
  std::chrono::milliseconds handshake_retry_pause{std::chrono::seconds(1)};
  std::chrono::milliseconds handshake_interval{std::chrono::minutes(5)};
};

// FakeServer: the substitute query server: generates the described data, then serves the API
// and the control endpoints on its own threads, trickles new records in and starts the
// handshakes. Stopping (or destroying) it ends all of that.
class FakeServer {
 public:
  static Result<std::unique_ptr<FakeServer>> start(Description description,
                                                   FakeServerOptions options);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  std::uint16_t port() const { return server_->port(); }
  // "http://<host>:<port>/": the base URL of the API.
  std::string url() const;
  ServerState& state() { return *state_; }
  DataFeeder& feeder() { return *feeder_; }
  const std::vector<std::unique_ptr<HandshakeInitiator>>& handshakes() const { return handshakes_; }

  // Makes the server stop serving; from any thread.
  void stop();
  // Waits until the server has stopped; the listener's failure, if that stopped it.
  Result<void> wait();

 private:
  FakeServer(FakeServerOptions options, std::shared_ptr<ServerState> state);

  Result<void> bind();
  Result<void> start_handshakes();

  FakeServerOptions options_;
  std::shared_ptr<ServerState> state_;
  std::unique_ptr<DataFeeder> feeder_;
  std::unique_ptr<service::httpd::HttpServer> server_;
  std::thread serving_;
  std::mutex mutex_;
  std::optional<Result<void>> outcome_;
  std::vector<std::unique_ptr<HandshakeInitiator>> handshakes_;
};

}  // namespace zv::fake_ombrexd
