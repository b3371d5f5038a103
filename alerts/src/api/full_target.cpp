/*
 * Writes a target as the API answers it: its id, universe and project, then the configured name,
 * the type's members and the recovery flag.
 */
#include "alerts/src/api/full_target.hpp"

namespace zanvil::alerts::api {

nlohmann::ordered_json to_json(const FullTarget& target) {
  auto out = nlohmann::ordered_json::object();
  out["id"] = target.id;
  out["universe"] = target.universe;
  out["project"] = target.project;
  out["name"] = target.config.name;
  write_target_type_members(out, target.config.target_type);
  write_recovery_member(out, target.config);
  return out;
}

}  // namespace zanvil::alerts::api
