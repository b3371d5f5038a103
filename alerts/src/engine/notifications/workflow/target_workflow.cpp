/*
 * Runs one alert delivery through a target's workflow program. It looks up the universe login,
 * then fetches the watcher's settings and the configuration document they were found through. It
 * patches those settings, reads the program path from them and writes them to a private temporary
 * file. It then builds the command line with the notification base link and runs it under the
 * run's time limit. Each ZV_TRY step hands its error straight back, so later steps run only after
 * earlier ones succeed.
 */
#include "alerts/src/engine/notifications/workflow/target_workflow.hpp"

#include <string>

#include "alerts/src/alert_errors.hpp"
#include "alerts/src/engine/notifications/workflow/notification_url.hpp"
#include "alerts/src/engine/notifications/workflow/workflow_settings.hpp"
#include "alerts/src/engine/notifications/workflow/workflow_watcher.hpp"
#include "utils/src/private_temp_file.hpp"
#include "utils/src/process_helpers/run_with_timeout.hpp"

namespace zanvil::alerts {
namespace {

constexpr std::string_view kWorkflowFilePrefix = "zanvil-alerts-workflow-";

// Turns the finished process's status into the run's result: an empty success, or
// WorkflowFailedError carrying the status code.
zv::Result<void> exited_successfully(const zv::utils::process_helpers::ExitStatus& status) {
  if (status.success()) {
    return {};
  }
  return zv::fail(alert_errors::WorkflowFailedError{status.code()});
}

}  // namespace

zv::Result<void> run_target_workflow(const TargetWorkflowRun& run, const DeliveryContext& context,
                                     std::string_view target_id) {
  const zv::service::UniverseCredentials creds =
      ZV_TRY(workflow_watcher::universe_creds_or_transient_error(run.service, context.universe));
  const workflow_watcher::FetchWorkflowResult fetched =
      ZV_TRY(workflow_watcher::fetch_workflow_settings({.service = run.service,
                                                        .universe = context.universe,
                                                        .universe_creds = creds,
                                                        .project = context.project,
                                                        .workflow_name = context.workflow_name}));
  // The path is read from the patched text, not the fetched one; patching keeps every member but
  // "_actions", so "path" survives it.
  const std::string settings = ZV_TRY(workflow_settings::patch_workflow_settings(fetched.settings));
  const std::string path = ZV_TRY(workflow_settings::extract_workflow_path(settings));
  // The file is created before the command because its path goes on the command line; `file` lives
  // until this function returns, so it outlasts the command's run.
  const auto file = ZV_TRY(zv::utils::PrivateTempFile::create(kWorkflowFilePrefix, settings));
  // The base link comes from the same configuration document the watcher was found in.
  const zv::utils::Url base = base_notification_url(run.notification_config, context.universe,
                                                    fetched.ombrex_config, creds, target_id);
  const auto command =
      ZV_TRY(workflow_cmd(path, context, file.path(), base, creds.url, creds.session_token));
  const auto status = ZV_TRY(zv::utils::process_helpers::run_with_timeout(command, run.timeout));
  return exited_successfully(status);
}

}  // namespace zanvil::alerts
