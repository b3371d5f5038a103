/*
 * Prepares a watcher's settings JSON for alert delivery and reads its program path. Both public
 * functions parse the text on their own through parse_object, which rejects anything that is not a
 * JSON object.
 */
#include "alerts/src/engine/notifications/workflow/workflow_settings.hpp"

#include <nlohmann/json.hpp>

namespace zanvil::alerts::workflow_settings {
namespace {

// nlohmann::json keeps object members in a std::map, so dumping orders them by name.
zv::Result<nlohmann::json> parse_object(std::string_view settings) {
  // With exceptions off, malformed text yields a discarded value instead of throwing, which the
  // next check turns into an error.
  nlohmann::json value = nlohmann::json::parse(settings, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    return zv::fail("Workflow settings are not valid JSON");
  }
  if (!value.is_object()) {
    return zv::fail("Workflow settings are not a JSON object");
  }
  return value;
}

}  // namespace

zv::Result<std::string> patch_workflow_settings(std::string_view settings) {
  nlohmann::json value = ZV_TRY(parse_object(settings));
  // Assignment replaces any existing "display_settings" object whole; none of its old members are
  // merged in.
  value["display_settings"] = {{"attribute_list", nlohmann::json::array()},
                               {"show_attributes", false},
                               {"show_callstack", false},
                               {"show_classifiers", false}};
  value["manual_sync"] = true;
  value["two_way_sync"] = false;
  // Erasing a missing "_actions" is a no-op, so settings without it pass unchanged.
  value.erase("_actions");
  // dump() with no indent argument gives compact text.
  return value.dump();
}

zv::Result<std::string> extract_workflow_path(std::string_view settings) {
  const nlohmann::json value = ZV_TRY(parse_object(settings));
  const auto path = value.find("path");
  if (path == value.end()) {
    return zv::fail("Workflow settings have no \"path\"");
  }
  if (!path->is_string()) {
    return zv::fail("Workflow settings' \"path\" is not a string");
  }
  return path->get<std::string>();
}

}  // namespace zanvil::alerts::workflow_settings
