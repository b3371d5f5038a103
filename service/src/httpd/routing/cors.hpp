#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/src/httpd/http_message.hpp"
#include "utils/src/error.hpp"

namespace zv::service::httpd {

// Whether `name` is a valid HTTP header name: one or more token characters.
bool is_valid_header_name(std::string_view name);

// Checks configured extra CORS header names; the error names the first invalid one.
Result<void> validate_cors_headers(std::span<const std::string> names);

// Cors: the cross-origin policy around all routes: any origin; methods GET, HEAD, POST, PUT,
// PATCH, DELETE; the API's request headers plus configured ones. Preflights are answered here;
// other requests with an Origin get it allowed on their response.
class Cors {
 public:
  // Fails when a configured header name is invalid.
  static Result<Cors> create(std::span<const std::string> additional_headers);
  // As create, but an invalid name stops the process: the service cannot run with a broken
  // "http.additional_cors_headers".
  static Cors from_config(std::span<const std::string> additional_headers);

  // `inner` with the policy applied.
  RequestHandler wrap(RequestHandler inner) const;

  // The answer to a preflight request (OPTIONS with Origin and Access-Control-Request-Method):
  // 200 with the allowed origin, methods and headers, or 403 when the requested method or a
  // requested header is not allowed. Nothing for any other request.
  std::optional<HttpResponse> answer_preflight(const HttpRequest& request) const;

 private:
  Cors() = default;

  bool allows_header(std::string_view name) const;

  std::vector<std::string> lower_case_headers_;
  std::string allow_headers_;  // the Access-Control-Allow-Headers value
};

}  // namespace zv::service::httpd
