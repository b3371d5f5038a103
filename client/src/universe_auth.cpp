/*
 * Grants a project by exact-name lookup in projects_ext. The result carries the universe name and
 * a copy of the first matching project entry.
 */
#include "client/src/universe_auth.hpp"

#include <algorithm>

namespace zv::client {

std::expected<ProjectAuth, AuthError> UniverseAuth::authorize_project(
    std::string_view project_name) const {
  const auto it = std::ranges::find(projects_ext, project_name, &OmbrexProject::name);
  if (it == projects_ext.end()) {
    return std::unexpected(access_denied("project not in scope"));
  }
  return ProjectAuth{.universe = universe, .project_ext = *it};
}

}  // namespace zv::client
