#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "alerts/src/api/endpoint.hpp"
#include "service/src/auth/session_project_request.hpp"
#include "utils/src/error.hpp"

#include <nlohmann/json.hpp>

// The route that tries a target out: runs its workflow once, now, for a made-up alert, so that
// users see whether notifications would reach them.
namespace zanvil::alerts::api::target_test_endpoint {

// The name of the made-up alert of a test delivery.
inline constexpr std::string_view kTestAlertName = "Test notification";

// TestOutcome: whether the workflow succeeded, and why not.
struct TestOutcome {
  bool ok = false;
  std::optional<std::string> error;
};

// {"ok": true} or {"ok": false, "error": text}.
nlohmann::ordered_json to_json(const TestOutcome& outcome);

// Runs the workflow of target `id` of the caller's project once, synchronously, as a delivery
// of an evaluation of kTestAlertName (one critical group, evaluated at the API clock's
// reading) would: NotFoundError "target" when
// there is no such target. The workflow's failure is the outcome, not an error; nothing is
// stored and no delivery is counted.
zv::Result<TestOutcome> test_blocking(const ApiService& api, std::string_view id,
                                      const zv::service::SessionProjectRequest& request);

}  // namespace zanvil::alerts::api::target_test_endpoint
