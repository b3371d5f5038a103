#include "service/src/httpd/routing/request_log.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "service/src/httpd/http_metrics.hpp"
#include "utils/src/log.hpp"

#include <fmt/format.h>

namespace zv::service::httpd {
namespace {

constexpr std::string_view kLogTarget = "http_routing";

bool is_printable(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte > 0x20 && byte < 0x7F;
}

// Request text as logged: bytes that could forge or garble a log line are escaped.
std::string loggable(std::string_view text) {
  if (std::ranges::all_of(text, is_printable)) {
    return std::string(text);
  }
  std::string out;
  for (const char c : text) {
    if (is_printable(c)) {
      out += c;
    } else {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

}  // namespace

RequestLog::RequestLog(HttpdOptions options)
    : options_(options), limiter_(std::make_shared<utils::RateLimiter>()) {}

void RequestLog::record(std::string_view method, std::string_view path, unsigned status) const {
  const bool success = status >= 200 && status <= 299;
  if (success) {
    http_metrics().successful_requests.increment();
  } else {
    http_metrics().failed_requests.increment();
  }
  if (success && !options_.log_successful_requests) {
    return;
  }
  const log::Level level = success ? log::Level::Info : log::Level::Warn;
  // A filtered-out line must not use up the period of a line that would be written.
  if (!log::enabled(kLogTarget, level)) {
    return;
  }
  utils::rate_limited_logging::run_ratelimited_closure(
      *limiter_, static_cast<double>(options_.log_requests_ratelimit), [&] {
        log::write(kLogTarget, level,
                   fmt::format("{} {} {}", loggable(method), loggable(path), status));
      });
}

RequestHandler RequestLog::wrap(RequestHandler inner) const {
  return [log = std::make_shared<const RequestLog>(*this), inner = std::move(inner)](
             HttpRequest request, Responder responder) {
    std::string method = request.method;
    std::string path = request.path;
    inner(std::move(request), [log, method = std::move(method), path = std::move(path),
                               responder = std::move(responder)](HttpResponse response) mutable {
      // Counted before the response leaves, so whoever sees the response sees the count.
      log->record(method, path, response.status);
      responder(std::move(response));
    });
  };
}

}  // namespace zv::service::httpd
