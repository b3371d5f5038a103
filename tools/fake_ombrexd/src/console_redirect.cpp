/*
 * Sends a browser that asks for the platform's alert page on to the same alert in a service's
 * console. alert_page takes the project from the path and the alert id from the query. It gets the
 * console address from console_url, which builds it from the first service descriptor that reads,
 * and answers 302 with the alert placed in the URL fragment. add_routes serves alert_page on GET
 * only, as a blocking route that shares the server state.
 */
#include "tools/fake_ombrexd/src/console_redirect.hpp"

#include <array>
#include <string>
#include <utility>

#include "tools/fake_ombrexd/src/api_error.hpp"
#include "tools/fake_ombrexd/src/descriptor_reader.hpp"
#include "tools/fake_ombrexd/src/endpoint_helpers.hpp"
#include "utils/src/url.hpp"

#include <fmt/format.h>

namespace zv::fake_ombrexd {
namespace {

using service::httpd::HttpResponse;
using service::httpd::RequestContext;

// The console's address of the first known service whose descriptor reads.
Result<utils::Url> console_url(const ServerState& state) {
  // Services are tried in the order the login registry lists them. One whose descriptor does not
  // read, or whose server address does not parse, is skipped instead of failing the request, so
  // the request fails only when no service works.
  for (const ServiceDescription& service : state.logins.services()) {
    const auto descriptor = read_service_descriptor(service.descriptor);
    if (!descriptor) {
      continue;
    }
    const auto server = utils::Url::parse(descriptor->file.server);
    if (!server) {
      continue;
    }
    std::string resource = descriptor->file.resource;
    // The slash makes the console path "<resource>/console/". For example, resource "api" becomes
    // "api/console/", which keeps "api" as a path segment.
    if (!resource.ends_with('/')) {
      resource += '/';
    }
    return server->join(resource + "console/");
  }
  return fail(ApiError::not_found("no service is known here, so there is no console to send to"));
}

Result<HttpResponse> alert_page(ServerState& state, RequestContext& context) {
  const std::string project(context.param("project"));
  const std::string alert = ZV_TRY(endpoint::required_query(context, "id"));
  const utils::Url console = ZV_TRY(console_url(state));
  const std::array<std::pair<std::string, std::string>, 1> project_pair{{{"project", project}}};
  HttpResponse redirect;
  redirect.status = 302;
  // For example, alert 7 in project backend yields "<console>#/alert/7?project=backend". The alert
  // is encoded as a path segment and the project is form-encoded.
  redirect.set_header("Location", fmt::format("{}#/alert/{}?{}", console.str(),
                                              utils::url_helpers::encode_path_segment(alert),
                                              utils::url_helpers::form_urlencode(project_pair)));
  return redirect;
}

}  // namespace

void ConsoleRedirect::add_routes(service::httpd::Router& router,
                                 std::shared_ptr<ServerState> state) {
  endpoint::add_blocking_route(router, {"GET"}, "p/{project}/settings/alerts", std::move(state),
                               alert_page);
}

}  // namespace zv::fake_ombrexd
