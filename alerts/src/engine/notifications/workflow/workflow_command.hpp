#pragma once

#include <filesystem>
#include <string>

#include "alerts/src/store/delivery_context.hpp"
#include "utils/src/error.hpp"
#include "utils/src/process_helpers/command.hpp"
#include "utils/src/url.hpp"

namespace zanvil::alerts {

using store::DeliveryContext;

// The workflow command's fixed command line: `path` with the query server's URL and session
// token, the universe, project and watcher, a group event for the alert with its counts and
// link (`base_url` joined with the alert's settings page), and `workflow_file` as its
// configuration. Nothing of the environment or working directory changes.
zv::Result<zv::utils::process_helpers::Command> workflow_cmd(
    const std::string& path, const DeliveryContext& context,
    const std::filesystem::path& workflow_file, const zv::utils::Url& base_url,
    const zv::utils::Url& ombrexd_url, const std::string& token);

}  // namespace zanvil::alerts
