/*
 * Applies a cross-origin policy to request handlers. Cors::create checks the configured extra
 * header names, then builds a lower-cased list for matching and the joined
 * Access-Control-Allow-Headers value. wrap puts the policy around an inner handler: requests
 * without Origin pass straight through, and preflights are answered by answer_preflight without
 * reaching the inner handler. Other requests with Origin get that origin echoed back and Vary
 * extended on the inner handler's response.
 */
#include "service/src/httpd/routing/cors.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <utility>

#include "service/src/httpd/routing/router.hpp"
#include "utils/src/ascii_case.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace zv::service::httpd {
namespace {

// The methods a preflight may ask for; kAllowMethods lists the same ones as the header value sent
// back.
constexpr std::array<std::string_view, 6> kMethods = {"GET", "HEAD",  "POST",
                                                      "PUT", "PATCH", "DELETE"};
constexpr std::string_view kAllowMethods = "GET, HEAD, POST, PUT, PATCH, DELETE";
// Built-in headers come first in the allowed list; their mixed case is kept in the Allow-Headers
// value and lowered only for matching.
constexpr std::array<std::string_view, 4> kHeaders = {"content-type", "content-disposition",
                                                      "X-Ombrex-Location", "X-Ombrex-Token"};
constexpr std::string_view kConfigError =
    "Config error: Unable to parse http.additional_cors_headers";

bool is_token_char(char c) {
  // The cast keeps a negative char from reaching isalnum, where it would be undefined.
  return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trim(std::string_view text) {
  // Strips blanks and tabs at both ends: two blanks, then "a b", then a tab gives begin 2 and last
  // 4, so length 3 and "a b". All-blank text gives an empty view.
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) {
    return {};
  }
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

HttpResponse forbidden(std::string_view what) {
  return HttpResponse::with_body(403, "text/plain; charset=utf-8",
                                 fmt::format("CORS request forbidden: {} not allowed", what));
}

// The answer depends on the request's Origin, which caches must know.
void add_vary_origin(HttpResponse& response) {
  const std::optional<std::string_view> vary = response.header("vary");
  // Appends to an existing Vary value instead of replacing it, e.g. "accept-encoding" becomes
  // "accept-encoding, origin".
  response.set_header("vary", vary ? fmt::format("{}, origin", *vary) : "origin");
}

}  // namespace

bool is_valid_header_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, is_token_char);
}

Result<void> validate_cors_headers(std::span<const std::string> names) {
  const auto invalid = std::ranges::find_if_not(names, is_valid_header_name);
  if (invalid != names.end()) {
    return fail(fmt::format("invalid header name \"{}\"", *invalid));
  }
  return {};
}

Result<Cors> Cors::create(std::span<const std::string> additional_headers) {
  // Validation runs before anything is built, so one bad name fails the whole set.
  ZV_TRY(validate_cors_headers(additional_headers));
  Cors cors;
  std::vector<std::string_view> names(kHeaders.begin(), kHeaders.end());
  names.insert(names.end(), additional_headers.begin(), additional_headers.end());
  for (const std::string_view name : names) {
    cors.lower_case_headers_.push_back(utils::ascii_lower(name));
  }
  // Joins the names in their given case, built-in first, separated by ", ".
  cors.allow_headers_ = fmt::format("{}", fmt::join(names, ", "));
  return cors;
}

Cors Cors::from_config(std::span<const std::string> additional_headers) {
  auto cors = create(additional_headers);
  if (!cors) {
    // The detailed error naming the bad header is replaced by the fixed config message.
    fatal(kConfigError);
  }
  return std::move(*cors);
}

bool Cors::allows_header(std::string_view name) const {
  // Case-insensitive: the name is lowered and compared with the already lowered list.
  return std::ranges::find(lower_case_headers_, utils::ascii_lower(name)) !=
         lower_case_headers_.end();
}

std::optional<HttpResponse> Cors::answer_preflight(const HttpRequest& request) const {
  const std::optional<std::string_view> origin = request.header("origin");
  const std::optional<std::string_view> method = request.header("access-control-request-method");
  // Only OPTIONS with both Origin and Access-Control-Request-Method counts as a preflight;
  // anything else goes on to the inner handler.
  if (request.method != "OPTIONS" || !origin || !method) {
    return std::nullopt;
  }
  if (std::ranges::find(kMethods, trim(*method)) == kMethods.end()) {
    return forbidden("method");
  }
  std::string_view requested = request.header("access-control-request-headers").value_or("");
  // Checks each comma-separated requested header. Empty entries, as in "a, ,b" or after a trailing
  // comma, are skipped, and the first disallowed name gives 403.
  while (!requested.empty()) {
    const std::size_t comma = requested.find(',');
    const std::string_view name = trim(requested.substr(0, comma));
    requested.remove_prefix(comma == std::string_view::npos ? requested.size() : comma + 1);
    if (!name.empty() && !allows_header(name)) {
      return forbidden("header");
    }
  }
  HttpResponse response;
  response.set_header("access-control-allow-origin", std::string(*origin));
  response.set_header("access-control-allow-methods", std::string(kAllowMethods));
  response.set_header("access-control-allow-headers", allow_headers_);
  add_vary_origin(response);
  return response;
}

RequestHandler Cors::wrap(RequestHandler inner) const {
  // The policy is copied into a shared object, so the returned handler does not depend on this
  // Cors outliving it.
  return [cors = std::make_shared<const Cors>(*this), inner = std::move(inner)](
             HttpRequest request, Responder responder) {
    const std::optional<std::string_view> origin = request.header("origin");
    if (!origin) {
      inner(std::move(request), std::move(responder));
      return;
    }
    if (std::optional<HttpResponse> preflight = cors->answer_preflight(request)) {
      respond(responder, std::move(*preflight));
      return;
    }
    // Copied first: the view points into the request, which moves on.
    std::string allowed_origin(*origin);
    inner(std::move(request), [origin = std::move(allowed_origin),
                               responder = std::move(responder)](HttpResponse response) mutable {
      response.set_header("access-control-allow-origin", std::move(origin));
      add_vary_origin(response);
      responder(std::move(response));
    });
  };
}

}  // namespace zv::service::httpd
