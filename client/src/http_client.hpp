#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "client/src/http_method.hpp"
#include "client/src/raw_response.hpp"
#include "utils/src/error.hpp"
#include "utils/src/time_helpers.hpp"

namespace zv::client {

class CurlSharedCaches;
class CurlHandlePool;

// HttpClientOptions: the settings of one HTTP client.
struct HttpClientOptions {
  // Accept any certificate and any host name: only for servers with self-made certificates.
  bool accept_invalid_certs = false;
  // The total time limit of a request that brings none of its own.
  utils::Duration timeout = std::chrono::seconds(30);
  // Answers are read into memory: a larger body fails the request instead of exhausting it.
  std::size_t max_body_bytes = std::size_t{256} << 20;
  long max_redirects = 10;
  // Handles (each with its open connections) kept for reuse between requests. Concurrent
  // requests beyond this open new connections and close them when done, so a client used by a
  // pool of threads keeps one per thread.
  std::size_t max_idle_handles = 16;
};

// HttpRequest: one request as the client sends it; the views must outlive the call.
struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string_view url;
  std::span<const std::pair<std::string, std::string>> headers;  // sent in this order
  std::optional<std::string_view> body;  // sent without a content type of its own
  std::optional<utils::Duration> timeout;
};

// HttpClient: a blocking HTTP(S) client that any thread may use. libcurl must not share a
// connection cache between threads, so each request checks an easy handle out of the client's
// own pool: a thread's successive requests find their connection again, and concurrent
// requests never touch the same handle. Only the DNS and TLS session caches are shared.
class HttpClient {
 public:
  static Result<std::shared_ptr<const HttpClient>> create(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and reads the whole answer, whatever its status. Failures to connect,
  // to send or to read, a time-out and an oversized body are errors.
  Result<RawResponse> send(const HttpRequest& request) const;

  const HttpClientOptions& options() const { return options_; }

 private:
  HttpClient(HttpClientOptions options, std::unique_ptr<CurlSharedCaches> shared,
             std::unique_ptr<CurlHandlePool> pool);

  HttpClientOptions options_;
  std::unique_ptr<CurlSharedCaches> shared_;  // outlives the pool's handles, which point at it
  std::unique_ptr<CurlHandlePool> pool_;
};

}  // namespace zv::client
