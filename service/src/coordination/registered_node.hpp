#pragma once

#include <memory>
#include <string>
#include <vector>

#include "utils/src/url.hpp"

namespace zv::service {

// RegisteredNode: one configured member of the cluster: where it serves the service's API and
// its role ("coordinator" for the one whose logins the others copy).
struct RegisteredNode {
  utils::Url url;
  std::string role;
  bool operator==(const RegisteredNode&) const = default;
};

// NodeList: nodes shared between the cluster view and its readers; never changed once built.
using NodeList = std::shared_ptr<const std::vector<RegisteredNode>>;

}  // namespace zv::service
