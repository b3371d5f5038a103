#include "service/src/api/ombrexd_handshake.hpp"

#include <utility>

#include "client/src/errors.hpp"
#include "client/src/json_helpers.hpp"
#include "service/src/httpd/routing/convert_error.hpp"
#include "service/src/httpd/routing/json_body.hpp"
#include "utils/src/error_kinds.hpp"
#include "utils/src/log.hpp"
#include "utils/src/rate_limited_logging.hpp"

namespace zv::service {
namespace {

constexpr std::string_view kTarget = "zv_service::ombrexd_handshake";
// Query servers announce themselves at this address when they listen on every interface; it
// cannot be connected to, so the service goes to the loopback address instead.
constexpr std::string_view kUnspecifiedAddress = "0.0.0.0";
constexpr std::string_view kLoopbackAddress = "127.0.0.1";
// The rate-limit period, in seconds, for every warning below, so repeated bad handshakes cannot
// flood the log.
constexpr double kWarningPeriodSeconds = 30;

client::NonContentServiceResponse ok_response() {
  return client::NonContentServiceResponse::status("ok");
}

// `url` with its host replaced. The normalised text is "scheme://[userinfo@]host[:port]/...",
// so the host is found after the last "@" of the authority.
Result<utils::Url> with_host(const utils::Url& url, std::string_view host) {
  std::string text = url.str();
  const std::size_t authority = url.scheme().size() + 3;
  const std::size_t authority_end = text.find('/', authority);
  // Searching backwards from the path's "/" ignores any "@" inside the path.
  const std::size_t at = text.rfind('@', authority_end);
  const std::size_t host_start = at == std::string::npos || at < authority ? authority : at + 1;
  // The host text must sit exactly there; otherwise nothing is replaced and the caller keeps the
  // original URL.
  if (text.compare(host_start, url.host().size(), url.host()) != 0) {
    return fail("no host to replace in " + text);
  }
  text.replace(host_start, url.host().size(), host);
  // Parsing again yields a Url; a parse failure goes back to the caller like the mismatch above.
  return utils::Url::parse(text);
}

// Where the service logs in: the URL given for the service, else the console URL; a query
// server listening on every interface is reached over loopback.
utils::Url login_url_of(const ServiceRequest& request) {
  // The service-side URL is preferred when given; the console URL is the fallback.
  const utils::Url& url = request.service_to_ombrexd_url.value_or(request.url);
  // A URL with no host cannot be rewritten, so it is returned unchanged after a warning.
  if (!url.has_host()) {
    ZV_RATELIMITED(kWarningPeriodSeconds,
                   [&] { log::warn(kTarget, "Ombrexd logged in url={} with no host", url.str()); });
    return url;
  }
  if (url.host() != kUnspecifiedAddress) {
    return url;
  }
  ZV_RATELIMITED(kWarningPeriodSeconds, [&] {
    log::warn(kTarget, "Ombrexd logged in url={} with host '{}'; overriding with {}", url.str(),
              url.host(), kLoopbackAddress);
  });
  auto overridden = with_host(url, kLoopbackAddress);
  // If the rewrite fails, the original URL is still returned, so the login is attempted anyway.
  if (!overridden) {
    log::error(kTarget, "Failed to override url={:?} IP to {}: {}", url.str(), kLoopbackAddress,
               overridden.error().debug());
    return url;
  }
  return std::move(*overridden);
}

}  // namespace

json::ReadResult<ServiceRequest> ServiceRequest::read(const json::Json& value) {
  const auto object = ZV_TRY(json::ObjectReader::of(value, "struct ServiceRequest"));
  auto action = ZV_TRY(object.required("action", json::read_string));
  auto nonce = ZV_TRY(object.required("nonce", json::read_string));
  auto hmac = ZV_TRY(object.required("hmac", json::read_string));
  auto url = ZV_TRY(object.required("url", utils::read_url));
  // Only service_to_ombrexd_url may be absent; any other missing or malformed field fails the
  // whole read.
  auto service_to_ombrexd_url = ZV_TRY(object.optional("service_to_ombrexd_url", utils::read_url));
  return ServiceRequest{
      .action = std::move(action),
      .nonce = std::move(nonce),
      .hmac = std::move(hmac),
      .url = std::move(url),
      .service_to_ombrexd_url = std::move(service_to_ombrexd_url),
  };
}

Result<client::NonContentServiceResponse> handle_sync(CommonServiceOps& service,
                                                      const ServiceRequest& request) {
  // The action is checked before the HMAC, and the HMAC before auto-login. A request with a bad
  // HMAC is therefore denied before the auto-login setting changes the answer.
  if (request.action != "register") {
    ZV_RATELIMITED(kWarningPeriodSeconds,
                   [&] { log::warn(kTarget, "Invalid action '{}'", request.action); });
    return fail(utils::InvalidArgError{"action", request.action});
  }
  // Only the HMAC over the nonce is checked here; the URLs in the request are not covered by this
  // check.
  if (!service.validate_hmac(request.nonce, request.hmac)) {
    ZV_RATELIMITED(kWarningPeriodSeconds,
                   [&] { log::warn(kTarget, "Invalid HMAC '{}'", request.hmac); });
    return fail(client::access_denied("invalid hmac"));
  }
  // Without auto-login, a request with a valid HMAC still answers ok, although no login happens.
  if (!service.auto_login()) {
    ZV_RATELIMITED(kWarningPeriodSeconds, [] {
      log::warn(kTarget, "Got login request, but service not configured for auto-login.");
    });
    return ok_response();
  }
  const utils::Url login_url = login_url_of(request);
  if (auto logged_in = service.perform_login(login_url, request.url); !logged_in) {
    ZV_RATELIMITED(kWarningPeriodSeconds,
                   [&] { log::warn(kTarget, "Failed service login: {}", logged_in.error()); });
    // The login error's message is passed back to the query server inside the access denial.
    return fail(client::access_denied(logged_in.error().message()));
  }
  return ok_response();
}

httpd::RouteResult handle(CommonServiceOps& service, httpd::RequestContext& context) {
  // A body that fails to parse is refused with deserialize_body's own rejection, before any action
  // or HMAC check.
  auto request = httpd::deserialize_body(context.request(), ServiceRequest::read);
  if (!request) {
    return std::unexpected(std::move(request).error());
  }
  auto answer = handle_sync(service, *request);
  if (!answer) {
    return std::unexpected(httpd::convert_error_to_reject(answer.error()));
  }
  return httpd::HttpResponse::json(200, client::OrderedJson(*answer).dump());
}

}  // namespace zv::service
