/*
 * Builds the command line that runs a workflow program for one alert. The query server URL and
 * token come first, then named options for the universe, project and watcher. A group event with
 * placeholder transaction and group follows, then the alert's name, counts and settings-page link,
 * and last the configuration file.
 */
#include "alerts/src/engine/notifications/workflow/workflow_command.hpp"

#include <fmt/format.h>

namespace zanvil::alerts {
namespace {

// The workflow command handles group events; an alert stands for no single group or
// transaction, so both are zero.
constexpr std::string_view kNoTransaction = "0,0";
const std::string kNoGroup(64, '0');

}  // namespace

zv::Result<zv::utils::process_helpers::Command> workflow_cmd(
    const std::string& path, const DeliveryContext& context,
    const std::filesystem::path& workflow_file, const zv::utils::Url& base_url,
    const zv::utils::Url& ombrexd_url, const std::string& token) {
  // The alert link is the base joined with "/p/<project>/settings/alerts?id=<alert id>"; for
  // project "web" and alert id "a1" the text joined is "/p/web/settings/alerts?id=a1". A failing
  // join fails the whole build.
  const zv::utils::Url alert_url = ZV_TRY(base_url.join(
      fmt::format("/p/{}/settings/alerts?id={}", context.project, context.evaluation.alert_id)));
  const store::AlertEvaluation& evaluation = context.evaluation;
  // The program itself is `path`; the query server URL is its first, unnamed argument.
  zv::utils::process_helpers::Command command(path);
  // The token is a credential: the logged form of the command leaves it out.
  command.arg(ombrexd_url.str()).arg("--token").secret_arg(token);
  // Counts are passed as decimal text through std::to_string, and "--is-alert" is a bare flag with
  // no value after it.
  command.args({"--universe",
                context.universe,
                "--project",
                context.project,
                "--watcher-name",
                context.workflow_name,
                "--transaction",
                std::string(kNoTransaction),
                "--group",
                kNoGroup,
                "--event",
                "group",
                "--is-alert",
                "--alert-name",
                context.alert_name,
                "--alert-critical-group-count",
                std::to_string(evaluation.critical_group_count),
                "--alert-warning-group-count",
                std::to_string(evaluation.warning_group_count),
                "--alert-critical-trigger-count",
                std::to_string(evaluation.critical_trigger_count),
                "--alert-warning-trigger-count",
                std::to_string(evaluation.warning_trigger_count),
                "--alert-url",
                alert_url.str(),
                "--config",
                workflow_file.string()});
  return command;
}

}  // namespace zanvil::alerts
