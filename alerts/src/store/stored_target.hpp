#pragma once

#include <optional>
#include <string>

namespace zanvil::alerts::store {

// StoredTarget: a target with the names of its universe and project and the workflow it is
// delivered through; no workflow when its settings row is missing.
struct StoredTarget {
  std::string id;
  std::string universe;
  std::string project;
  std::string name;
  std::optional<std::string> workflow_name;

  bool operator==(const StoredTarget&) const = default;
};

}  // namespace zanvil::alerts::store
