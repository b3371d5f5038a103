#pragma once

#include <memory>

#include "service/src/httpd/routing/router.hpp"
#include "tools/fake_ombrexd/src/server_state.hpp"

namespace zv::fake_ombrexd {

// ConsoleRedirect: the platform's page of an alert, GET p/{project}/settings/alerts?id=<alert>,
// which is where the links in notifications point when this server is the workflow href. It
// answers 302 to the alert's page in the console of the service that logs in here (the first
// known service whose descriptor file reads: its "server" and "resource"), so that a link
// from a notification opens. 404 when no service is known.
class ConsoleRedirect {
 public:
  static void add_routes(service::httpd::Router& router, std::shared_ptr<ServerState> state);
};

}  // namespace zv::fake_ombrexd
