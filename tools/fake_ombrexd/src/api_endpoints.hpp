#pragma once

#include <memory>

#include "service/src/httpd/routing/router.hpp"
#include "tools/fake_ombrexd/src/server_state.hpp"

namespace zv::fake_ombrexd {

// ApiEndpoints: the query server's API as the service calls it, relative to the router's
// prefix: GET api/config?token, POST api/login (service HMAC headers), POST
// api/mog?token[&universe][&project] and POST api/query?universe&project&token. Failures
// answer the error object {"error":{"message","code"}} with a matching status.
class ApiEndpoints {
 public:
  static void add_routes(service::httpd::Router& router, std::shared_ptr<ServerState> state);
};

}  // namespace zv::fake_ombrexd
