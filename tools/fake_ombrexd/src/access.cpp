/*
 * Decides what a session may see. everything() gives the admin role in every universe and project,
 * while of_user copies a user's per-universe map of project roles. role() prefers an exact project
 * entry over a "*" entry, which acts as the role for all other projects of that universe.
 */
#include "tools/fake_ombrexd/src/access.hpp"

namespace zv::fake_ombrexd {

Access Access::everything() {
  Access access;
  access.everything_ = true;
  return access;
}

Access Access::of_user(const UserDescription& user) {
  Access access;
  for (const auto& [universe, projects] : user.access) {
    access.roles_[universe] = projects;
  }
  return access;
}

std::optional<std::string> Access::role(std::string_view universe, std::string_view project) const {
  if (everything_) {
    return std::string(kServiceRole);
  }
  const auto found = roles_.find(universe);
  if (found == roles_.end()) {
    return std::nullopt;
  }
  // A project named outright wins; e.g. {"p": "reader", "*": "writer"} gives reader in p and
  // writer in any other project.
  if (const auto named = found->second.find(std::string(project)); named != found->second.end()) {
    return named->second;
  }
  if (const auto any = found->second.find("*"); any != found->second.end()) {
    return any->second;
  }
  return std::nullopt;
}

bool Access::sees_universe(std::string_view universe) const {
  return everything_ || roles_.contains(universe);
}

bool Access::sees(const MogPlace& place) const {
  return place.project ? role(place.universe, *place.project).has_value()
                       : sees_universe(place.universe);
}

}  // namespace zv::fake_ombrexd
