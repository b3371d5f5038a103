#pragma once

#include <optional>
#include <string>

namespace zv::service {

// OmbrexAuthParams: what a caller presented to be authenticated against its query server:
// the scope it asks for, its session token and the query server's location, each as given.
struct OmbrexAuthParams {
  std::optional<std::string> universe;
  std::optional<std::string> project;
  std::optional<std::string> token;
  std::optional<std::string> location;
};

}  // namespace zv::service
