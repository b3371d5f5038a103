#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "alerts/src/config.hpp"
#include "alerts/src/server.hpp"
#include "service/src/service_init_options.hpp"
#include "testsupport/src/temp_dir.hpp"
#include "utils/src/error.hpp"

#include <fmt/format.h>

// Set-up steps shared by the alerting program's tests.
namespace zanvil::alerts::test {

// The value of a set-up step; a failure ends the test with `what` and the error's chain.
template <class T>
T expect_ok(zv::Result<T> result, std::string_view what) {
  if (!result) {
    throw std::runtime_error(fmt::format("{}: {}", what, result.error().debug()));
  }
  return std::move(*result);
}

// Start-up options of a service built inside a test: the configuration `config_json`, the
// three roots in `dir`, a descriptor of its own with `secret`, and the database enabled.
// A configuration or descriptor that cannot be read ends the test with the error's chain.
zv::service::ServiceInitOptions<AlertsConfig> service_options(const zv::testing::TempDir& dir,
                                                              std::string_view config_json,
                                                              std::string_view secret);

// Makes `service` send the queries of `universe` (project "p") to the query server at `url`
// with the session `token`, as a login there would.
void route_universe(AlertsService& service, const std::string& universe, const std::string& url,
                    const std::string& token);

}  // namespace zanvil::alerts::test
