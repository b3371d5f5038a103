#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/src/engine/evaluation/alert_evaluator.hpp"
#include "alerts/src/server.hpp"
#include "alerts/src/store/alert_evaluation.hpp"
#include "alerts/src/store/store.hpp"
#include "alerts/tests/store/test_store.hpp"
#include "service/src/database/database_pool.hpp"
#include "service/src/database/pooled_connection.hpp"
#include "testsupport/src/scoped_env.hpp"
#include "testsupport/src/temp_dir.hpp"
#include "tools/fake_ombrexd/src/fake_server.hpp"
#include "tools/fake_ombrexd/src/fault_settings.hpp"

// A real alerting service (database with the real migrations, query-server client cache,
// session cache) and the store the program opens on its database, beside the substitute query
// server, for tests of the evaluation engine.
namespace zanvil::alerts::test {

// The alert's query: crashes counted per error type.
inline constexpr std::string_view kCountPerErrorType =
    R"({"group": ["error.type"], "fold": {"error.type": [["count"]]}})";

// AlertState: the scheduling columns of an alert.
struct AlertState {
  double last_evaluated = 0;
  std::int64_t consecutive_failures = 0;
  double scheduling_scale_factor = 0;
};

// RecordingProvisioner: remembers every hand-off instead of notifying: the triggered
// evaluations in calls(), the quiet ones in recovery_calls().
class RecordingProvisioner final : public NotificationProvisioner {
 public:
  struct Call {
    std::string alert_id;
    std::string evaluation_id;
    std::string alert_name;
  };
  zv::Result<void> maybe_provision_notifications(const ProvisionNotificationsArgs& args) override;
  zv::Result<void> maybe_provision_recovery(const ProvisionNotificationsArgs& args) override;
  std::vector<Call> calls() const;
  std::vector<Call> recovery_calls() const;

 private:
  void record(std::vector<Call>& calls, const ProvisionNotificationsArgs& args);

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::vector<Call> recovery_calls_;
};

// EvaluationTestBed: the service and one query server that serves `universes`, each with the
// project "p". The service holds no login until log_in().
class EvaluationTestBed {
 public:
  explicit EvaluationTestBed(std::vector<std::string> universes = {"u"});
  ~EvaluationTestBed();
  EvaluationTestBed(const EvaluationTestBed&) = delete;
  EvaluationTestBed& operator=(const EvaluationTestBed&) = delete;

  AlertsService& service() { return *service_; }
  const store::Store& store() const { return opened_->store(); }
  // The pool of the store and of the bed's own connections to the service's database.
  const zv::service::DatabasePool& pool() const { return opened_->pool(); }
  zv::fake_ombrexd::FakeServer& ombrexd() { return *ombrexd_; }
  const std::shared_ptr<RecordingProvisioner>& provisioner() const { return provisioner_; }
  // The context the engine's tests evaluate with: this service and store, the recording
  // provisioner.
  EvaluationContext context() const;

  // Gives the service a session at the query server for every universe it serves, as a
  // login would.
  void log_in();
  // Makes the service send the queries of `universe` to `url` with `token`.
  void route_universe(const std::string& universe, const std::string& url,
                      const std::string& token);
  // Stops the query server (it cannot be started again).
  void stop_ombrexd();
  void set_faults(const zv::fake_ombrexd::FaultSettings& faults);

  // Creates an alert through the definitions, with a trigger on the count of each error type
  // (warning at 10, critical at 100) that notifies `targets`, and returns its id.
  std::string add_alert(std::string_view universe = "u", double query_period = 3600,
                        std::string_view query = kCountPerErrorType,
                        std::vector<std::string> targets = {});
  // Creates a workflow target of project "p" in universe "u" and returns its id.
  std::string add_target(std::string_view name, bool notify_on_recovery);
  // Adds `count` crash records of `error_type`, stamped now, to project "p" of `universe`.
  void add_records(std::string_view universe, std::string_view error_type, int count);

  zv::service::PooledConnection conn() const;
  AlertState alert_state(const std::string& alert_id) const;
  // The alert's evaluations in the order they were recorded.
  std::vector<store::AlertEvaluation> evaluations(const std::string& alert_id) const;
  void delete_alert(const std::string& alert_id) const;

 private:
  zv::testing::TempDir dir_;
  zv::testing::ScopedEnv migrations_;
  std::unique_ptr<zv::fake_ombrexd::FakeServer> ombrexd_;
  std::shared_ptr<AlertsService> service_;
  // Opened on the service's database once the service has prepared it.
  std::optional<store::test::OpenedStore> opened_;
  std::vector<std::string> universes_;
  std::shared_ptr<RecordingProvisioner> provisioner_ = std::make_shared<RecordingProvisioner>();
};

}  // namespace zanvil::alerts::test
