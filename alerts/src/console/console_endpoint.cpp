/*
 * Serves the console's embedded files over HTTP. serve looks a name up with find_file among
 * console_files() and turns a hit into file_response and a miss into a NotFound rejection.
 * file_response compares the request's If-None-Match with the file's quoted tag to choose between
 * 304 and 200. add_console_headers puts the same four headers on each of these answers and on the
 * index redirect. The two endpoint factories register inline routes: one for the index, which
 * redirects first when needed, and one for a named file.
 */
#include "alerts/src/console/console_endpoint.hpp"

#include <string>
#include <utility>

#include "service/src/httpd/routing/rejection.hpp"
#include "service/src/httpd/routing/route.hpp"

namespace zanvil::alerts::console {
namespace {

namespace httpd = zv::service::httpd;

constexpr std::string_view kIndex = "index.html";

// Called for the 304, the 200 and the 308 redirect alike, so each kind of console answer carries
// the same policy and framing rules.
void add_console_headers(httpd::HttpResponse& response) {
  response.set_header("Content-Security-Policy", std::string(kContentSecurityPolicy));
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_header("Referrer-Policy", "no-referrer");
  response.set_header("X-Frame-Options", "DENY");
}

// Only a name exactly equal to an embedded file's name is served; any other name is NotFound,
// whatever it contains.
httpd::RouteResult serve(const httpd::RequestContext& context, std::string_view name) {
  const std::optional<EmbeddedFile> file = find_file(name);
  if (!file) {
    return std::unexpected(httpd::Rejection::NotFound{});
  }
  return file_response(*file, context.request().header("If-None-Match"));
}

}  // namespace

// The first extension the name ends with decides. For example, "app.min.js" gives text/javascript,
// and a name without a listed extension, such as "LICENSE", gives application/octet-stream.
std::string_view content_type_of(std::string_view name) {
  struct Type {
    std::string_view extension;
    std::string_view content_type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".svg", "image/svg+xml"},
      {".json", "application/json"},
  };
  for (const Type& type : kTypes) {
    if (name.ends_with(type.extension)) {
      return type.content_type;
    }
  }
  return "application/octet-stream";
}

// A linear scan of the embedded list that returns the first entry with an equal name.
std::optional<EmbeddedFile> find_file(std::string_view name) {
  for (const EmbeddedFile& file : console_files()) {
    if (file.name == name) {
      return file;
    }
  }
  return std::nullopt;
}

httpd::HttpResponse file_response(const EmbeddedFile& file,
                                  std::optional<std::string_view> if_none_match) {
  // The tag is sent in quotes, and If-None-Match is compared as one whole string, so only a header
  // holding exactly this quoted tag earns the 304.
  const std::string etag = "\"" + std::string(file.etag) + "\"";
  httpd::HttpResponse response;
  // The 304 has no body but still gets the ETag, Cache-Control and console headers added below.
  if (if_none_match && *if_none_match == etag) {
    response.status = 304;
  } else {
    response = httpd::HttpResponse::with_body(200, std::string(content_type_of(file.name)),
                                              std::string(file.body));
  }
  response.set_header("ETag", etag);
  // Stored, but asked about again on every use: the file changes when the program does.
  response.set_header("Cache-Control", "no-cache");
  add_console_headers(response);
  return response;
}

api::Endpoint console_index_endpoint() {
  return [](httpd::Router& router, const api::ApiService&, std::string_view method,
            std::string_view pattern) {
    router.route({method}, pattern, httpd::Execution::Inline,
                 [](httpd::RequestContext& context) -> httpd::RouteResult {
                   // For example, ".../console" is answered with 308 and Location "console/",
                   // which resolves to ".../console/". A 308 keeps the request method, and the
                   // second request then serves index.html.
                   if (!context.request().path.ends_with('/')) {
                     // Relative to ".../console", "console/" is the console's own address.
                     httpd::HttpResponse redirect;
                     redirect.status = 308;
                     redirect.set_header("Location", "console/");
                     add_console_headers(redirect);
                     return redirect;
                   }
                   return serve(context, kIndex);
                 });
  };
}

api::Endpoint console_file_endpoint() {
  return [](httpd::Router& router, const api::ApiService&, std::string_view method,
            std::string_view pattern) {
    // The {file} segment of the route pattern names the file to serve.
    router.route({method}, pattern, httpd::Execution::Inline, [](httpd::RequestContext& context) {
      return serve(context, context.param("file"));
    });
  };
}

}  // namespace zanvil::alerts::console
