/*
 * Builds the configuration document served to one session. For each described universe it lists
 * the projects the session holds a role in, marks the session's home universe, and adds the HTTP
 * endpoint on the given port, the workflow link, the hostname and the passed services. Universes
 * the session's access does not see are left out entirely.
 */
#include "tools/fake_ombrexd/src/config_document.hpp"

#include "utils/src/url.hpp"

namespace zv::fake_ombrexd {
namespace {

// The universe as the session sees it; nothing when it sees none of its projects and it is not
// the session's own universe.
std::optional<client::OmbrexUniverse> visible_universe(const UniverseDescription& universe,
                                                       const Session& session) {
  // A hidden universe is left out whole, but a universe that is seen can still come back with no
  // projects.
  if (!session.access.sees_universe(universe.name)) {
    return std::nullopt;
  }
  client::OmbrexUniverse out;
  for (const ProjectDescription& project : universe.projects) {
    const auto role = session.access.role(universe.name, project.name);
    if (!role) {
      continue;
    }
    out.projects_ext.push_back({.role = *role,
                                .name = project.name,
                                .pid = project.pid,
                                .universe = universe.id,
                                .owner = project.owner,
                                .deleted = project.deleted ? 1u : 0u});
    // projects_ext and projects are filled together, so their entries line up index by index.
    out.projects.push_back(project.name);
  }
  return out;
}

// The href as announced: a path is resolved against this server's address.
std::string announced_href(const std::string& href, std::string_view public_url) {
  // Absolute URLs and anything else not starting with '/' pass through unchanged.
  if (!href.starts_with('/')) {
    return href;
  }
  const auto base = utils::Url::parse(public_url);
  if (!base) {
    // If the public URL does not parse, or the join fails, the path is announced as given.
    return href;
  }
  const auto joined = base->join(href);
  return joined ? joined->str() : href;
}

}  // namespace

client::ConfigData config_document(const Description& description, const Session& session,
                                   std::span<const ServiceDescription> services, std::uint16_t port,
                                   std::string_view public_url) {
  client::ConfigData config;
  for (const UniverseDescription& universe : description.universes) {
    if (auto visible = visible_universe(universe, session)) {
      config.universes.emplace(universe.name, std::move(*visible));
    }
    // The home universe is chosen independently of visibility, so it is named even when
    // visible_universe hid it; if several universes share that name, the last one wins.
    if (session.home == universe.name) {
      config.universe = client::OmbrexUserUniverse{universe.name, universe.id};
    }
  }
  // The http entry is set to exactly one endpoint, the given port.
  config.endpoints["http"] = {client::Endpoint{"http", port}};
  if (description.workflow_href) {
    config.workflow =
        client::OmbrexWorkflowConfig{announced_href(*description.workflow_href, public_url)};
  }
  config.hostname = description.hostname;
  for (const ServiceDescription& service : services) {
    config.services.push_back({service.name, service.endpoint});
  }
  return config;
}

}  // namespace zv::fake_ombrexd
