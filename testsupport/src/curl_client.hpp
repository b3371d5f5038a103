#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// A real HTTP client for tests: libcurl, HTTP/1.1 or HTTP/2, TLS without verification.
namespace zv::testing {

// CurlResponse: what libcurl got back.
struct CurlResponse {
  int curl_code = 0;
  std::string error;
  long status = 0;
  long http_version = 0;  // CURL_HTTP_VERSION_1_1, CURL_HTTP_VERSION_2_0
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names
};

// CurlRequest: one request through libcurl.
struct CurlRequest {
  std::string url;
  std::string method = "GET";
  std::optional<std::string> body;
  long http_version = 0;  // 0: libcurl's default (HTTP/1.1 in clear, h2 offered on TLS)
  std::vector<std::string> headers;
};

// CurlClient: one easy handle, so that its requests reuse one connection.
class CurlClient {
 public:
  CurlClient();
  ~CurlClient();
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  CurlResponse perform(const CurlRequest& request);

 private:
  void* easy_;
};

// One request on a new connection.
CurlResponse curl(const CurlRequest& request);

}  // namespace zv::testing
