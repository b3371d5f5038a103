#pragma once

#include <string>

#include "client/src/ombrex_scope.hpp"

namespace zv::service {

// SessionProjectRequest: what a project-scoped handler receives once its caller is
// authenticated: the caller's session token and the universe and project it may act in.
struct SessionProjectRequest {
  std::string token;
  client::OmbrexScope scope;
};

// SessionProjectRequestWithBody: the same for a call that takes a JSON body, with the body
// decoded into the route's type.
template <class T>
struct SessionProjectRequestWithBody : SessionProjectRequest {
  T body;
};

}  // namespace zv::service
