#pragma once

#include <string>
#include <string_view>

#include "utils/src/error.hpp"

// The workflow watcher's settings as the workflow command receives them in its configuration
// file.
namespace zanvil::alerts::workflow_settings {

// The settings with the display and sync members a delivery needs (display settings that show
// nothing extra, manual sync on, two-way sync off) and without "_actions"; everything else is
// kept. The text is compact JSON with every object's members in ascending byte order. Text
// that is not a JSON object is an error.
zv::Result<std::string> patch_workflow_settings(std::string_view settings);

// The program to run: the settings' string member "path".
zv::Result<std::string> extract_workflow_path(std::string_view settings);

}  // namespace zanvil::alerts::workflow_settings
