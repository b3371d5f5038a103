#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "client/src/config_data.hpp"
#include "client/src/errors.hpp"

namespace zv::client {

// ProjectAuth: a project the caller may act in, with the query server's details of it.
struct ProjectAuth {
  std::string universe;
  OmbrexProject project_ext;
  bool operator==(const ProjectAuth&) const = default;
};

// UniverseAuth: what a caller may use within one universe, as the query server listed it.
struct UniverseAuth {
  std::string universe;
  std::vector<OmbrexProject> projects_ext;

  // The first listed project named exactly `project_name`, or AccessDenied
  // "project not in scope".
  std::expected<ProjectAuth, AuthError> authorize_project(std::string_view project_name) const;
};

}  // namespace zv::client
