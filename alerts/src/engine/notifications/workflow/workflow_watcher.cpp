/*
 * Locates a workflow watcher for alert delivery. It fetches the universe's configuration document
 * and maps the project name to its pid. It picks the object-fetch address: the "workflows"
 * service's legacy path, or else the login's own URL. It then fetches all WatcherNew objects and
 * keeps the one matching both pid and workflow name. A missing login or universe, or a failed
 * configuration fetch, is a TransientOmbrexdError; a missing project or watcher is a
 * NotFoundError.
 */
#include "alerts/src/engine/notifications/workflow/workflow_watcher.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "alerts/src/alert_errors.hpp"
#include "client/src/mog/mog_client.hpp"
#include "service/src/service.hpp"

namespace zanvil::alerts::workflow_watcher {
namespace {

using zv::client::ConfigData;
using zv::client::mog::WatcherNew;

constexpr std::string_view kWorkflowsService = "workflows";

// Wraps a message as a TransientOmbrexdError, the kind used here for conditions that may clear on
// a later try.
zv::Error transient(std::string what) {
  return zv::Error(alert_errors::TransientOmbrexdError{std::move(what)});
}

zv::Result<std::uint64_t> project_pid(const ConfigData& config, std::string_view universe,
                                      std::string_view project) {
  const auto found = config.universes.find(std::string(universe));
  // A universe absent from the configuration counts as transient, unlike a missing project below.
  if (found == config.universes.end()) {
    return zv::fail(transient("Universe " + std::string(universe) + " not found"));
  }
  const auto& projects = found->second.projects_ext;
  // The first project whose name matches wins if several share a name.
  const auto match = std::ranges::find(projects, project, &zv::client::OmbrexProject::name);
  if (match == projects.end()) {
    return zv::fail(alert_errors::NotFoundError{"Project " + std::string(project)});
  }
  return match->pid;
}

zv::Result<std::vector<WatcherNew>> fetch_watchers(const FetchWorkflowArgs& args,
                                                   const std::optional<zv::utils::Url>& mog_url) {
  auto builder = zv::client::mog::MogClient::builder();
  // Without a workflows-service address the fetch goes to the universe login's own URL.
  builder.url(mog_url.value_or(args.universe_creds.url))
      .token(args.universe_creds.session_token)
      .universe(std::string(args.universe));
  auto client = builder.build();
  if (!client) {
    return zv::fail(client.error().message());
  }
  // The type must be registered before run_request so that get<WatcherNew> has results to return
  // afterwards.
  client->fetch_type<WatcherNew>();
  const auto api_client = ZV_TRY(args.service.get_ombrexd_client(kCallerName));
  ZV_TRY(client->run_request(*api_client));
  auto watchers = ZV_TRY(client->get<WatcherNew>());
  // An empty result after a successful request is reported as an invariant violation, not as "no
  // watchers".
  if (!watchers) {
    return zv::fail(
        alert_errors::InvariantViolatedError{"MogFetcher should always have WatcherNew"});
  }
  return std::move(*watchers);
}

}  // namespace

zv::Result<zv::service::UniverseCredentials> universe_creds_or_transient_error(
    const zv::service::ServiceCore& service, std::string_view universe) {
  auto creds = service.universe_credentials(universe);
  if (!creds) {
    return zv::fail(transient("Universe " + std::string(universe) + " is not available"));
  }
  return std::move(*creds);
}

zv::Result<FetchWorkflowResult> fetch_workflow_settings(const FetchWorkflowArgs& args) {
  auto config =
      args.service.fetch_ombrexd_config(args.universe_creds.url, args.universe_creds.session_token);
  if (!config) {
    // The fetch error is kept and wrapped with a transient context, so callers see both.
    return zv::fail(std::move(config).error().context(
        alert_errors::TransientOmbrexdError{"Unable to get configuration"}));
  }
  const std::uint64_t pid = ZV_TRY(project_pid(*config, args.universe, args.project));
  const auto mog_url = ZV_TRY(get_workflow_service_mog_url(*config, args.universe_creds));
  const std::vector<WatcherNew> watchers = ZV_TRY(fetch_watchers(args, mog_url));
  // Both fields must match: a watcher with the workflow's name in another project is skipped, and
  // the first match wins.
  const auto watcher = std::ranges::find_if(watchers, [&](const WatcherNew& candidate) {
    return candidate.project == pid && candidate.name == args.workflow_name;
  });
  if (watcher == watchers.end()) {
    return zv::fail(alert_errors::NotFoundError{"watcher " + std::string(args.workflow_name) +
                                                " for project " + std::string(args.project)});
  }
  // The configuration is moved into the result only after the search, since the search still needs
  // `pid` derived from it.
  return FetchWorkflowResult{.settings = watcher->settings, .ombrex_config = std::move(*config)};
}

zv::Result<std::optional<zv::utils::Url>> get_workflow_service_mog_url(
    const ConfigData& config, const zv::service::UniverseCredentials& universe_creds) {
  const auto service =
      std::ranges::find(config.services, kWorkflowsService, &zv::client::OmbrexService::name);
  // A missing service or an empty endpoint gives no address rather than an error, so the caller
  // falls back.
  if (service == config.services.end() || !service->endpoint) {
    return std::nullopt;
  }
  const std::string& endpoint = *service->endpoint;
  // An endpoint starting with "http" (including "https") is parsed as absolute; any other, such as
  // "/workflows", is joined onto the login's URL. A parse or join failure is returned as the
  // error.
  zv::utils::Url url = ZV_TRY(endpoint.starts_with("http") ? zv::utils::Url::parse(endpoint)
                                                           : universe_creds.url.join(endpoint));
  // The segment is appended to whichever URL was built, absolute or joined.
  zv::utils::url_helpers::add_path_segments(url, {"legacy"});
  return url;
}

}  // namespace zanvil::alerts::workflow_watcher
