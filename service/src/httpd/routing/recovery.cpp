/*
 * Turns every kind of rejection into the HTTP response the client gets.
 */
#include "service/src/httpd/routing/recovery.hpp"

#include <string>

#include <fmt/format.h>

namespace zv::service::httpd {
namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

// Combines the lambdas below into one visitor. std::visit needs a case for each Reason
// alternative, so a new alternative fails to compile until a case is added here.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

// Every answer that is not a JSON error is UTF-8 plain text.
HttpResponse plain(unsigned status, std::string body) {
  return HttpResponse::with_body(status, std::string(kPlainText), std::move(body));
}

}  // namespace

HttpResponse recover_from_rejection(const Rejection& rejection) {
  return std::visit(
      Overloaded{
          [](const Rejection::NotFound&) { return plain(404, "Not found"); },
          [](const Rejection::MethodNotAllowed&) { return plain(405, "HTTP method not allowed"); },
          [](const Rejection::MissingHeader& r) {
            return plain(400, fmt::format("Missing request header \"{}\"", r.name));
          },
          [](const Rejection::InvalidHeader& r) {
            return plain(400, fmt::format("Invalid request header \"{}\"", r.name));
          },
          [](const Rejection::InvalidQuery& r) {
            // The reason follows a fixed prefix, e.g. "Invalid query string: missing field
            // `page`".
            return plain(400, "Invalid query string: " + r.reason);
          },
          [](const RespondErrorReject& r) { return HttpResponse::json(r.status, r.err.to_json()); },
      },
      rejection.reason());
}

}  // namespace zv::service::httpd
