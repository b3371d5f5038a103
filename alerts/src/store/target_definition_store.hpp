#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/src/store/stored_target.hpp"
#include "client/src/ombrex_scope.hpp"
#include "utils/src/error.hpp"

namespace zanvil::alerts::store {

// TargetWrite: a workflow target as it is written: its name, the workflow delivery runs, and
// whether the target is notified when an alert recovers as well as when it fires.
struct TargetWrite {
  std::string_view name;
  std::string_view workflow_name;
  bool notify_on_recovery = false;
};

// TargetDefinitionStore: the notification targets of every project with their workflow
// settings. Targets of another project than the caller's scope are answered exactly like
// missing ones (alert_errors::NotFoundError "target").
class TargetDefinitionStore {
 public:
  virtual ~TargetDefinitionStore() = default;

  // Creates a workflow target with a new id in project `project` of universe `universe` and
  // returns the id. The universe and project are created when missing in an immediate
  // transaction of their own (they stay when the target cannot be written); the target and
  // its settings row are written together in a second one.
  virtual zv::Result<std::string> create_target(std::string_view universe, std::string_view project,
                                                const TargetWrite& write) const = 0;

  // At most `limit` targets of the scope's project with an id above `after_id`, in id order,
  // read in one snapshot.
  virtual zv::Result<std::vector<StoredTarget>> list_targets(const zv::client::OmbrexScope& scope,
                                                             std::string_view after_id,
                                                             std::uint32_t limit) const = 0;

  // The target of the scope's project.
  virtual zv::Result<StoredTarget> read_target(const zv::client::OmbrexScope& scope,
                                               std::string_view target_id) const = 0;

  // Replaces the name, workflow and recovery choice of the target of the scope's project, in
  // one immediate transaction. A target without its settings row is not found
  // ("workflow1_target_configuration"), as when it is read, and nothing is written.
  virtual zv::Result<void> update_target(const zv::client::OmbrexScope& scope,
                                         std::string_view target_id,
                                         const TargetWrite& write) const = 0;

  // Deletes the target of the scope's project in one immediate transaction; its settings, the
  // alerts' links to it and its pending deliveries go with it.
  virtual zv::Result<void> delete_target(const zv::client::OmbrexScope& scope,
                                         std::string_view target_id) const = 0;
};

}  // namespace zanvil::alerts::store
