#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "tools/fake_ombrexd/src/crash_data.hpp"
#include "tools/fake_ombrexd/src/description.hpp"
#include "tools/fake_ombrexd/src/fault_injector.hpp"
#include "tools/fake_ombrexd/src/mog_store.hpp"
#include "tools/fake_ombrexd/src/service_login.hpp"
#include "tools/fake_ombrexd/src/session_registry.hpp"

namespace zv::fake_ombrexd {

// ServerStats: what the server counts for the control endpoint.
struct ServerStats {
  std::atomic<std::uint64_t> config_requests = 0;
  std::atomic<std::uint64_t> logins = 0;
  std::atomic<std::uint64_t> refused_logins = 0;
  std::atomic<std::uint64_t> mog_requests = 0;
  std::atomic<std::uint64_t> legacy_mog_requests = 0;  // through a service's "legacy" address
  std::atomic<std::uint64_t> queries = 0;
  std::atomic<std::uint64_t> failed_queries = 0;  // refused, or failed by injection
  // Queries being answered now, and the most there ever were at once.
  std::atomic<std::uint64_t> queries_in_flight = 0;
  std::atomic<std::uint64_t> peak_queries_in_flight = 0;
};

// ServerState: what the endpoints share: the description (fixed once the server runs), the
// sessions, the service logins, the configuration objects, the crash data and the faults.
struct ServerState {
  explicit ServerState(Description described)
      : description(std::move(described)),
        sessions(description),
        logins(description.services),
        mog(description),
        faults(description.faults) {}

  const Description description;
  SessionRegistry sessions;
  ServiceLogin logins;
  MogStore mog;
  CrashData data;
  FaultInjector faults;
  ServerStats stats;
  std::atomic<std::uint16_t> port = 0;  // the listening port, for configuration documents
  // The address this server announces (its --public-url, else http://<host>:<port>/); set once
  // when the server is bound, before any request is served.
  std::string public_url;
};

}  // namespace zv::fake_ombrexd
