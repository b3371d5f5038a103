#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "service/src/httpd/http_message.hpp"
#include "service/src/httpd/http_metrics.hpp"
#include "service/src/httpd/transport/http_server.hpp"
#include "service/src/httpd/transport/http_server_options.hpp"
#include "testsupport/src/curl_client.hpp"
#include "testsupport/src/temp_dir.hpp"
#include "testsupport/src/wait_until.hpp"

#include <gtest/gtest.h>

// Real servers, real clients: what the transport tests share.
namespace zv::service::httpd::transport_testing {

using namespace std::chrono_literals;

// Options for a test server on 127.0.0.1, any port, with short time-outs.
HttpServerOptions test_options();

// DelayedResponses: answers requests later from threads of its own, joined on destruction.
class DelayedResponses {
 public:
  ~DelayedResponses();
  void respond_after(std::chrono::milliseconds delay, Responder responder, HttpResponse response);

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

// The size of the body "/big" answers with: more than any flow-control window or write batch.
inline constexpr std::size_t kBigBodySize = 3 * 1024 * 1024 + 7;

// EchoHandler: answers every request with what it saw: the body is "<method> <path>?<query>"
// and a newline, then the request body; headers x-echo-http2, x-echo-overflowed,
// x-echo-remote and x-echo-host tell the rest. "/slow" answers 300 ms later from another
// thread; "/drop" drops its responder; "/throw" throws; "/big" answers kBigBodySize bytes.
class EchoHandler {
 public:
  EchoHandler();
  RequestHandler handler();
  // Requests handed in whose response has not been given yet, at most.
  std::size_t max_outstanding() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

HttpResponse echo_response(const HttpRequest& request);

// TestServer: an HttpServer serving on a thread of its own until destroyed.
class TestServer {
 public:
  explicit TestServer(RequestHandler handler, HttpServerOptions options = test_options());
  ~TestServer();

  std::uint16_t port() const { return server_->port(); }
  std::string url(std::string_view path, bool tls = false) const;
  // Stops the server and returns what run() returned.
  Result<void> stop();

 private:
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
  std::optional<Result<void>> outcome_;
};

// BodyLimitTest: a fixture whose echo server reads at most kBodyLimit bytes of any body.
class BodyLimitTest : public ::testing::Test {
 protected:
  static constexpr std::size_t kBodyLimit = 64;

  BodyLimitTest() : server_(echo_.handler(), options()) {}

  static HttpServerOptions options() {
    HttpServerOptions options = test_options();
    options.body_limit = kBodyLimit;
    return options;
  }

  EchoHandler echo_;
  TestServer server_;
};

using zv::testing::curl;
using zv::testing::CurlClient;
using zv::testing::CurlRequest;
using zv::testing::CurlResponse;

// RawSocket: a blocking loopback TCP client for what libcurl will not send.
class RawSocket {
 public:
  // Connects at once.
  explicit RawSocket(std::uint16_t port);
  // A socket that connects later, for when descriptors are about to run out.
  static RawSocket unconnected();
  ~RawSocket();
  RawSocket(RawSocket&& other) noexcept;
  RawSocket& operator=(RawSocket&&) = delete;

  void connect(std::uint16_t port);
  // False when the peer is gone.
  bool send(std::string_view data);
  // Everything until the peer closes (or `timeout` passes).
  std::string read_until_closed(std::chrono::milliseconds timeout = 5s);
  // Reads until `text` appears in what was read so far, then returns all of it.
  std::string read_until(std::string_view text, std::chrono::milliseconds timeout = 5s);
  // True when the peer closed (or reset) the connection within `timeout`.
  bool wait_closed(std::chrono::milliseconds timeout);
  // Closes with a reset instead of FIN.
  void abort();
  // Reads what is there within `timeout`; empty and `closed` set when the peer is gone.
  std::string receive(std::chrono::milliseconds timeout, bool& closed);

 private:
  RawSocket() = default;

  int fd_ = -1;
  std::string buffered_;
};

// RawResponse: one HTTP/1.1 response cut out of the bytes a RawSocket read.
struct RawResponse {
  int status = 0;
  std::string head;  // status line and headers, names as sent
  std::string body;
  bool has_header(std::string_view line) const { return head.find(line) != std::string::npos; }
};

// The responses in `wire`, in order; bodies are delimited by Content-Length.
std::vector<RawResponse> parse_responses(std::string_view wire);

// CounterSnapshot: the connection counters at one moment, to compare with later.
struct CounterSnapshot {
  std::uint64_t open = http_metrics().open_connections.get();
  std::uint64_t eof = http_metrics().eof_connections.get();
  std::uint64_t closed = http_metrics().closed_connections.get();
};

using zv::testing::wait_until;

// TlsFiles: a throw-away self-signed certificate and its RSA key, as PKCS#1 (what the server
// accepts) and as PKCS#8, in PEM text and in files.
struct TlsFiles {
  std::filesystem::path cert;
  std::filesystem::path key;
  std::string cert_pem;
  std::string pkcs1_key_pem;
  std::string pkcs8_key_pem;
};
TlsFiles make_tls_files(const zv::testing::TempDir& dir);

}  // namespace zv::service::httpd::transport_testing
