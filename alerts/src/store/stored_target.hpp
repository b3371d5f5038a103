#pragma once

#include <optional>
#include <string>

namespace zanvil::alerts::store {

// StoredTarget: a target with the names of its universe and project, the workflow it is
// delivered through (none when its settings row is missing) and whether it is notified of
// recoveries too.
struct StoredTarget {
  std::string id;
  std::string universe;
  std::string project;
  std::string name;
  std::optional<std::string> workflow_name;
  bool notify_on_recovery = false;

  bool operator==(const StoredTarget&) const = default;
};

}  // namespace zanvil::alerts::store
