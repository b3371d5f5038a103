#include "service/src/login/universe_registration.hpp"

#include "utils/src/ci.hpp"

namespace zv::service {

bool may_serve_hosted_universe(const utils::Url& url) {
  return url.host() == kHostedOmbrexdHost || utils::ci::is_in_cts();
}

void UniverseRegistration::apply(client::OmbrexdSessionCache& cache) const {
  const bool hosted_allowed = may_serve_hosted_universe(url);
  for (const auto& [name, universe] : universes) {
    if (deleted.contains(name) || (name == kHostedUniverse && !hosted_allowed)) {
      continue;
    }
    const auto [entry, inserted] =
        cache.universes.try_emplace(name, client::OmbrexdUniverse{.ombrexd = url,
                                                                  .console_url = console_url,
                                                                  .projects = universe.projects,
                                                                  .last_heartbeat = now});
    if (inserted) {
      continue;
    }
    client::OmbrexdUniverse& known = entry->second;
    known.last_heartbeat = now;
    // The console URL alone does not move a universe: the first one announced stays until the
    // projects or the serving query server change.
    if (known.projects != universe.projects || known.ombrexd != url) {
      known.projects = universe.projects;
      known.ombrexd = url;
      known.console_url = console_url;
    }
  }
}

}  // namespace zv::service
