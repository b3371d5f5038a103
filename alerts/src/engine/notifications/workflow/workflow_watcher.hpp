#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "client/src/config_data.hpp"
#include "service/src/universe_credentials.hpp"
#include "utils/src/error.hpp"
#include "utils/src/url.hpp"

namespace zv::service {
class ServiceCore;
}

// Finding a target's workflow watcher at the query server of its universe.
namespace zanvil::alerts::workflow_watcher {

// The caller name under which delivery asks the query server.
inline constexpr std::string_view kCallerName =
    "zanvil_alerts::implementation::pending_notification_loop";

// FetchWorkflowArgs: whose watcher to look up, and through which login.
struct FetchWorkflowArgs {
  const zv::service::ServiceCore& service;
  std::string_view universe;
  const zv::service::UniverseCredentials& universe_creds;
  std::string_view project;
  std::string_view workflow_name;
};

// FetchWorkflowResult: the watcher's settings text and the configuration document it was
// found through (its workflow link serves the notification's links).
struct FetchWorkflowResult {
  std::string settings;
  zv::client::ConfigData ombrex_config;
};

// The service's login for `universe`; without one a TransientOmbrexdError, since a login may
// come at any time.
zv::Result<zv::service::UniverseCredentials> universe_creds_or_transient_error(
    const zv::service::ServiceCore& service, std::string_view universe);

// Reads the configuration document (a failure, or a universe it does not list, is
// transient), finds the project, then the watcher named after the workflow among the
// project's watchers, asked from the "workflows" service when the document names one.
zv::Result<FetchWorkflowResult> fetch_workflow_settings(const FetchWorkflowArgs& args);

// The configuration-object address of the "workflows" service: its endpoint (absolute, or
// relative to the universe's query server) with the segment "legacy"; none when the document
// names no such service or it has no endpoint.
zv::Result<std::optional<zv::utils::Url>> get_workflow_service_mog_url(
    const zv::client::ConfigData& config, const zv::service::UniverseCredentials& universe_creds);

}  // namespace zanvil::alerts::workflow_watcher
