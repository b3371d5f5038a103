/*
 * Reads and writes the JSON form of a notification target. read_target_config requires `name` and
 * the `target_type` tag, checks the tag against target_type_names, and then reads the settings
 * object stored under that tag's name. The two write functions each append members to an object
 * that the caller builds, so the caller decides where those members fall in the member order.
 */
#include "alerts/src/api/target_config.hpp"

#include <utility>

namespace zanvil::alerts::api {

using zv::json::Json;
using zv::json::ObjectReader;
using zv::json::ReadResult;

namespace {

ReadResult<Workflow1> read_workflow1(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct Workflow1"));
  auto workflow_name = ZV_TRY(object.required("workflow_name", zv::json::read_string));
  return Workflow1{std::move(workflow_name)};
}

ReadResult<std::size_t> read_target_type_tag(const Json& value) {
  return zv::json::read_variant(value, target_type_names);
}

ReadResult<TargetType> read_target_type_members(const ObjectReader& object) {
  // The tag must name a known kind; workflow1 is the only one, so its settings follow.
  ZV_TRY(object.required("target_type", read_target_type_tag));
  // Index 0 is "workflow1", so the settings are read from the `workflow1` member. The tag's index
  // is discarded because there is only one kind.
  auto workflow1 = ZV_TRY(object.required(target_type_names[0], read_workflow1));
  return TargetType(std::move(workflow1));
}

}  // namespace

ReadResult<TargetConfig> read_target_config(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct TargetConfig"));
  TargetConfig config;
  config.name = ZV_TRY(object.required("name", zv::json::read_string));
  config.target_type = ZV_TRY(read_target_type_members(object));
  config.notify_on_recovery =
      ZV_TRY(object.get_or("notify_on_recovery", zv::json::read_bool, false));
  return config;
}

void write_recovery_member(nlohmann::ordered_json& out, const TargetConfig& config) {
  out["notify_on_recovery"] = config.notify_on_recovery;
}

void write_target_type_members(nlohmann::ordered_json& out, const TargetType& target_type) {
  // Workflow1 is the variant's only alternative, so this get picks it directly. The tag and the
  // settings member are written in the same shape that read_target_type_members reads.
  const auto& workflow1 = std::get<Workflow1>(target_type);
  out["target_type"] = target_type_names[0];
  out["workflow1"] = nlohmann::ordered_json{{"workflow_name", workflow1.workflow_name}};
}

}  // namespace zanvil::alerts::api
