#pragma once

#include <memory>
#include <utility>

#include "alerts/src/store/alert_definition_store.hpp"
#include "alerts/src/store/alert_schedule_store.hpp"
#include "alerts/src/store/evaluation_store.hpp"
#include "alerts/src/store/history_store.hpp"
#include "alerts/src/store/loop_backlog_store.hpp"
#include "alerts/src/store/notification_store.hpp"
#include "alerts/src/store/retention_store.hpp"
#include "alerts/src/store/target_definition_store.hpp"
#include "utils/src/error.hpp"

namespace zv::service {
struct Database;
}

namespace zanvil::alerts::store {

// Store: the alerting program's store: one implementation of every store interface over one
// database, sharing its running connections. Made once at start-up and handed to the loops
// and the API, each of which keeps the interfaces it uses. Copies share the same store.
class Store {
 public:
  // Parts: the implementations of the interfaces.
  struct Parts {
    std::shared_ptr<const AlertDefinitionStore> alert_definitions;
    std::shared_ptr<const TargetDefinitionStore> target_definitions;
    std::shared_ptr<const AlertScheduleStore> alert_schedule;
    std::shared_ptr<const EvaluationStore> evaluations;
    std::shared_ptr<const NotificationStore> notifications;
    std::shared_ptr<const HistoryStore> history;
    std::shared_ptr<const RetentionStore> retention;
    std::shared_ptr<const LoopBacklogStore> backlog;
  };

  explicit Store(Parts parts) : parts_(std::move(parts)) {}

  // The store of the database the configuration describes. Opens no connection: the first
  // unit of work does.
  static zv::Result<Store> open(const zv::service::Database& description);

  const std::shared_ptr<const AlertDefinitionStore>& alert_definitions() const {
    return parts_.alert_definitions;
  }
  const std::shared_ptr<const TargetDefinitionStore>& target_definitions() const {
    return parts_.target_definitions;
  }
  const std::shared_ptr<const AlertScheduleStore>& alert_schedule() const {
    return parts_.alert_schedule;
  }
  const std::shared_ptr<const EvaluationStore>& evaluations() const { return parts_.evaluations; }
  const std::shared_ptr<const NotificationStore>& notifications() const {
    return parts_.notifications;
  }
  const std::shared_ptr<const HistoryStore>& history() const { return parts_.history; }
  const std::shared_ptr<const RetentionStore>& retention() const { return parts_.retention; }
  const std::shared_ptr<const LoopBacklogStore>& backlog() const { return parts_.backlog; }

 private:
  Parts parts_;
};

}  // namespace zanvil::alerts::store
