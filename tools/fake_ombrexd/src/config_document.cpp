#include "tools/fake_ombrexd/src/config_document.hpp"

namespace zv::fake_ombrexd {
namespace {

// The universe as the session sees it; nothing when it sees none of its projects and it is not
// the session's own universe.
std::optional<client::OmbrexUniverse> visible_universe(const UniverseDescription& universe,
                                                       const Session& session) {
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
    out.projects.push_back(project.name);
  }
  return out;
}

}  // namespace

client::ConfigData config_document(const Description& description, const Session& session,
                                   std::span<const ServiceDescription> services,
                                   std::uint16_t port) {
  client::ConfigData config;
  for (const UniverseDescription& universe : description.universes) {
    if (auto visible = visible_universe(universe, session)) {
      config.universes.emplace(universe.name, std::move(*visible));
    }
    if (session.home == universe.name) {
      config.universe = client::OmbrexUserUniverse{universe.name, universe.id};
    }
  }
  config.endpoints["http"] = {client::Endpoint{"http", port}};
  if (description.workflow_href) {
    config.workflow = client::OmbrexWorkflowConfig{description.workflow_href};
  }
  config.hostname = description.hostname;
  for (const ServiceDescription& service : services) {
    config.services.push_back({service.name, service.endpoint});
  }
  return config;
}

}  // namespace zv::fake_ombrexd
