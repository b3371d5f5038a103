#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "alerts/src/definitions/materialized_alert.hpp"
#include "alerts/src/engine/notifications/notification_provisioning.hpp"
#include "alerts/src/store/notification.hpp"
#include "alerts/src/store/notification_store.hpp"
#include "alerts/src/store/pending_notification_target.hpp"
#include "alerts/tests/store/test_store.hpp"

#include <gtest/gtest.h>

// A test store with one alert of project "p" in universe "u", for the tests of provisioning:
// its evaluations are handed over at fixed times, and the notifications and delivery rows
// they leave are read back.
namespace zanvil::alerts::test {

inline constexpr double kNow = 1'700'000'000;
inline constexpr double kInterval = 600;  // the alert's min_notification_interval

class ProvisioningTest : public ::testing::Test {
 protected:
  ProvisioningTest();

  // A stored, triggered evaluation of the alert and its provisioning at `now`.
  zv::Result<ProvisionOutcome> provision(double now);
  ProvisionOutcome provision_ok(double now);
  // A stored, quiet evaluation of the alert and its recovery at `now`.
  zv::Result<RecoveryOutcome> recover(double now);
  RecoveryOutcome recover_ok(double now);

  // A new target of the alert's project that the alert notifies.
  std::string add_linked_target(bool notify_on_recovery = false);

  std::vector<store::Notification> notifications();
  std::vector<store::PendingNotificationTarget> pending_rows();
  std::string state_of(std::int64_t notification_id);
  bool firing();

  const store::NotificationStore& notification_store() const {
    return *store_.store().notifications();
  }

  store::test::TestStore store_;
  std::string project_;
  MaterializedAlert alert_;
};

}  // namespace zanvil::alerts::test
