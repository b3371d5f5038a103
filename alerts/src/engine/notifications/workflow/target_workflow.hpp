#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "alerts/src/config.hpp"
#include "alerts/src/engine/notifications/workflow/workflow_command.hpp"
#include "utils/src/error.hpp"
#include "utils/src/time_helpers.hpp"

namespace zv::service {
class ServiceCore;
}

namespace zanvil::alerts {

// How long the workflow command may run before it is killed.
inline constexpr zv::utils::Duration kWorkflowTimeout = std::chrono::seconds(10);

// TargetWorkflowRun: the settings of one run of a target's workflow that do not come from the
// store: the service's logins and query-server clients, the link settings, the time limit.
struct TargetWorkflowRun {
  const zv::service::ServiceCore& service;
  const std::optional<NotificationConfig>& notification_config;
  zv::utils::Duration timeout = kWorkflowTimeout;
};

// Runs the workflow of `target_id` once for `context`: finds the universe's login and the
// target's watcher, writes the watcher's settings to a private temporary file (removed
// afterwards whatever happens), runs the command with its fixed command line and waits at
// most the time limit. Success is exit code 0; anything else is the error. Records nothing.
zv::Result<void> run_target_workflow(const TargetWorkflowRun& run, const DeliveryContext& context,
                                     std::string_view target_id);

}  // namespace zanvil::alerts
