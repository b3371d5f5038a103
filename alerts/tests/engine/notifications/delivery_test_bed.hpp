#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/src/engine/notifications/pending_notification_loop.hpp"
#include "alerts/src/server.hpp"
#include "alerts/src/store/completed_notification_target.hpp"
#include "alerts/src/store/pending_notification_target.hpp"
#include "alerts/src/store/store.hpp"
#include "alerts/tests/store/test_store.hpp"
#include "service/src/database/pooled_connection.hpp"
#include "testsupport/src/scoped_env.hpp"
#include "testsupport/src/temp_dir.hpp"
#include "tools/fake_ombrexd/src/fake_server.hpp"

#include <nlohmann/json.hpp>

// A real alerting service (database with the real migrations, session cache, query-server
// clients) and the store the program opens on its database, beside the substitute query server,
// which serves universe "u" with project "p" and its watcher "page-on-call", for tests of
// notification delivery. The watcher runs the script workflow_script() with the settings given;
// tests write that script.
namespace zanvil::alerts::test {

inline constexpr std::string_view kWorkflowName = "page-on-call";
inline constexpr std::string_view kConsoleUrl = "http://console.u.example/";

// DeliveryTestBedOptions: what the query server announces and how the service is configured.
struct DeliveryTestBedOptions {
  // Members of the watcher's settings besides "path".
  nlohmann::json extra_settings = nlohmann::json::object();
  std::optional<std::string> workflow_href;
  // Endpoint of a "workflows" service in the configuration document.
  std::optional<std::string> workflows_endpoint;
  std::string config_json = "{}";
};

class DeliveryTestBed {
 public:
  explicit DeliveryTestBed(DeliveryTestBedOptions options = {});
  ~DeliveryTestBed();
  DeliveryTestBed(const DeliveryTestBed&) = delete;
  DeliveryTestBed& operator=(const DeliveryTestBed&) = delete;

  AlertsService& service() { return *service_; }
  const store::Store& store() const { return opened_->store(); }
  zv::fake_ombrexd::FakeServer& ombrexd() { return *ombrexd_; }
  DeliveryServices services() const;
  const std::filesystem::path& dir() const { return dir_.path(); }
  // Where the workflow's temporary files go (TMPDIR of this process while the bed lives).
  std::filesystem::path temp_dir() const { return dir_ / "tmp"; }
  std::filesystem::path workflow_script() const { return dir_ / "workflow.sh"; }
  // Writes the workflow script: a shell script with `body` after the "#!/bin/sh" line.
  void write_workflow(std::string_view body) const;
  // The query server's session token for the service, and its URL.
  const std::string& token() const { return token_; }
  std::string ombrexd_url() const { return ombrexd_->url(); }

  // Gives the service a login for universe "u", as a login would.
  void log_in();

  // A notification of a new alert "crash spike" in u/p with one pending delivery row to a new
  // workflow target, never tried.
  ScheduledPendingNotificationTarget add_delivery(std::string_view universe = "u");

  zv::service::PooledConnection conn() const;
  // Runs one statement whose only parameter is a target id.
  void execute_for_target(const std::string& sql, const std::string& target_id) const;
  std::optional<store::PendingNotificationTarget> pending(
      const ScheduledPendingNotificationTarget& row) const;
  std::optional<store::CompletedNotificationTarget> completed(
      const ScheduledPendingNotificationTarget& row) const;
  std::string notification_state(std::int64_t notification_id) const;
  std::string alert_id_of(const ScheduledPendingNotificationTarget& row) const;

 private:
  zv::testing::TempDir dir_;
  zv::testing::ScopedEnv migrations_;
  zv::testing::ScopedEnv tmpdir_;
  std::unique_ptr<zv::fake_ombrexd::FakeServer> ombrexd_;
  std::shared_ptr<AlertsService> service_;
  // Opened on the service's database once the service has prepared it.
  std::optional<store::test::OpenedStore> opened_;
  std::shared_ptr<PromotionWaker> waker_ = std::make_shared<PromotionWaker>();
  std::string token_;
};

}  // namespace zanvil::alerts::test
