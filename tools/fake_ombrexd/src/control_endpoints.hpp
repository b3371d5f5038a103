#pragma once

#include <memory>

#include "service/src/httpd/routing/router.hpp"
#include "tools/fake_ombrexd/src/server_state.hpp"

namespace zv::fake_ombrexd {

// ControlEndpoints: the server's own controls, for tests and the demo (no token: the server
// listens on loopback by default):
//  - POST control/records?universe&project with {"records":[{"timestamp.received",
//    "error.type", ..., "memory.used", "count"}]} adds records (absent columns are not set,
//    the time defaults to now, "count" repeats a record);
//  - GET control/stats reports the tables, the ingestion counter and the request counters;
//  - GET control/faults reports, PUT or POST control/faults replaces the fault settings.
class ControlEndpoints {
 public:
  // The most records one request may add.
  static constexpr std::uint64_t kMaxRecordsPerRequest = 1'000'000;

  static void add_routes(service::httpd::Router& router, std::shared_ptr<ServerState> state);
};

}  // namespace zv::fake_ombrexd
