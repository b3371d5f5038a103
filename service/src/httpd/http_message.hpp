#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The neutral request and response that the transports (HTTP/1.1, HTTP/2, with or without TLS)
// hand to the router and get back; nothing here knows a wire format.
namespace zv::service::httpd {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// HttpRequest: one request as received.
struct HttpRequest {
  std::string method;  // "GET", as sent
  std::string path;    // the target's path, still percent-encoded ("/api/alerts/status")
  std::string query;   // the raw query string without "?", empty when none
  HeaderList headers;  // in the order received; names as sent
  std::string body;
  // The body is, or is declared to be, longer than the server's body limit: `body` holds what
  // arrived of it (at most limit + 1 bytes; nothing when the head declared the length) and the
  // rest is refused after the response (the HTTP/1.1 connection closes).
  bool body_overflowed = false;
  bool http2 = false;
  std::string remote_address;

  // The first header of that name (names compare case-insensitively).
  std::optional<std::string_view> header(std::string_view name) const;
};

// HttpResponse: the answer to one request.
struct HttpResponse {
  unsigned status = 200;
  HeaderList headers;  // Content-Length is added by the transport
  std::string body;
  // Closes the connection at once instead of answering, as a server that went away would (the
  // substitute query server's outage mode). Status and body are then only what the request log
  // sees.
  bool drop_connection = false;

  static HttpResponse with_body(unsigned status, std::string content_type, std::string body);
  static HttpResponse json(unsigned status, std::string body) {
    return with_body(status, "application/json", std::move(body));
  }
  HttpResponse& set_header(std::string name, std::string value);
  std::optional<std::string_view> header(std::string_view name) const;
};

// Responder: completes a request; called exactly once, from any thread.
using Responder = std::move_only_function<void(HttpResponse)>;

// RequestHandler: what a transport calls for every complete request, on an I/O thread. It must
// not block: slow work goes to the blocking pool and responds from there.
using RequestHandler = std::function<void(HttpRequest, Responder)>;

}  // namespace zv::service::httpd
