#include "alerts/src/server.hpp"

#include "alerts/src/api/api_filter.hpp"
#include "alerts/src/engine/evaluation/alert_evaluation_loop.hpp"
#include "alerts/src/engine/evaluation/alert_evaluation_metrics.hpp"
#include "alerts/src/engine/notifications/notification_promotion_loop.hpp"
#include "alerts/src/engine/notifications/notification_provisioning.hpp"
#include "alerts/src/engine/notifications/pending_notification_loop.hpp"
#include "alerts/src/engine/notifications/pending_notification_metrics.hpp"
#include "alerts/src/engine/notifications/promotion_waker.hpp"
#include "alerts/src/engine/retention/retention.hpp"
#include "alerts/src/engine/shared/pass_metrics.hpp"
#include "alerts/src/engine/shared/scheduling_times.hpp"
#include "alerts/src/health/loop_health.hpp"
#include "alerts/src/store/store.hpp"
#include "circonus/src/utf8_text.hpp"
#include "service/src/config/env.hpp"
#include "service/src/launch_service.hpp"
#include "utils/src/log.hpp"
#include "utils/src/open_file_limit.hpp"

namespace zanvil::alerts {
namespace {

constexpr std::string_view kTarget = "zanvil_alerts";

// Any value disables retention, the empty one too; a value that is not UTF-8 text counts as
// not set.
bool retention_disabled_by_environment() {
  const auto value = zv::service::env::get_env("ZANVIL_ALERTS_DISABLE_RETENTION");
  return value && !zv::circonus::utf8_text::first_invalid_byte(*value);
}

bool retention_disabled(const AlertsConfig& config) {
  return !config.retention.enabled || retention_disabled_by_environment();
}

// The longest the evaluation, delivery and promotion loops may go without a completed pass.
constexpr double kEvaluationPassLimitSeconds = 60;
constexpr double kDeliveryPassLimitSeconds = 60;
constexpr double kPromotionPassLimitSeconds = 120;

// The loops that `start_engine` started, as the health route judges them: each from its first
// pass on (retention's comes after its initial pause); a disabled retention is not watched.
std::vector<WatchedLoop> watched_loops(const AlertsConfig& config, double started) {
  auto& evaluation = alert_evaluation_metrics();
  auto& delivery = pending_notification_metrics();
  std::vector<WatchedLoop> loops{
      {.name = "alert_evaluation",
       .limit_seconds = kEvaluationPassLimitSeconds,
       .first_pass_due = started,
       .last_pass = &evaluation.seconds_since_last_pass,
       .overdue_seconds = &evaluation.overdue_seconds,
       .backlog = &evaluation.due_alerts},
      {.name = "notification_delivery",
       .limit_seconds = kDeliveryPassLimitSeconds,
       .first_pass_due = started,
       .last_pass = &delivery.seconds_since_last_pass,
       .backlog = &delivery.pending_deliveries},
      {.name = "notification_promotion",
       .limit_seconds = kPromotionPassLimitSeconds,
       .first_pass_due = started,
       .last_pass = &promotion_metrics().seconds_since_last_pass},
  };
  if (!retention_disabled(config)) {
    loops.push_back(
        {.name = "retention",
         .limit_seconds = retention::pass_limit_seconds(config.retention),
         .first_pass_due = started + zv::utils::to_seconds(retention::kInitialPause +
                                                           retention::kInitialPauseJitter),
         .last_pass = &retention_metrics().seconds_since_last_pass});
  }
  return loops;
}

// The engine's threads, in their start-up order, each with the store's interfaces it uses.
// Provisioning and delivery wake the promotion thread through one waker that they share.
zv::Result<void> start_engine(const std::shared_ptr<AlertsService>& service,
                              const store::Store& store) {
  const AlertsConfig& config = service->config();
  auto waker = std::make_shared<PromotionWaker>();
  scheduling_times::prepare_due_times(*store.alert_schedule(), config.evaluation.scheduler);
  scheduling_times::prepare_eligible_times(*store.notifications());
  ZV_TRY(alert_evaluation_loop::spawn(
      EvaluationContext{.service = service,
                        .alert_definitions = store.alert_definitions(),
                        .alert_schedule = store.alert_schedule(),
                        .evaluations = store.evaluations(),
                        .provisioner = std::make_shared<StoreNotificationProvisioner>(
                            store.notifications(), waker)},
      config.evaluation.scheduler, {.backlog = store.backlog()}));
  ZV_TRY(
      pending_notification_loop::spawn(DeliveryServices{.service = service,
                                                        .notifications = store.notifications(),
                                                        .notification_config = config.notification,
                                                        .waker = waker},
                                       pending_notification_loop::kWorkers, store.backlog()));
  ZV_TRY(notification_promotion_loop::spawn(store.notifications(), waker));
  if (retention_disabled(config)) {
    zv::log::warn(kTarget, "Retention is disabled");
  } else {
    ZV_TRY(retention::spawn(store.retention(), config.retention));
  }
  return {};
}

// Every client connection holds a descriptor: raise the soft limit as far as the hard limit
// allows (the service manager sets the hard one). Failing to is logged, not fatal: the service
// still runs, with fewer connections.
void raise_open_file_limit() {
  auto raised = zv::utils::raise_open_file_limit();
  if (!raised) {
    zv::log::warn(kTarget, "Unable to raise the open-file limit: {}", raised.error().debug());
    return;
  }
  zv::log::info(kTarget, "Open-file limit: soft {} (was {}), hard {}", raised->soft,
                raised->soft_before, raised->hard);
}

}  // namespace

zv::Result<AlertsServer> server(zv::service::ServiceInitOptions<AlertsConfig> init_opts) {
  zv::log::info(kTarget, "zanvil-alerts starting up ...");
  init_opts.common.auto_login = true;
  init_opts.common.enable_database = true;
  auto service =
      ZV_TRY(AlertsService::create(std::string(kServiceName), kDefaultPort, std::move(init_opts)));
  raise_open_file_limit();
  store::Store store = ZV_TRY(store::Store::open(service->framework_config().db()));
  const double started = zv::utils::get_time();
  ZV_TRY(start_engine(service, store));
  auto health = std::make_shared<const LoopHealth>(watched_loops(service->config(), started));
  zv::service::ApiRoutes api = api::build_api_filter(service, store, std::move(health));
  return AlertsServer{std::move(service), std::move(store), std::move(api)};
}

zv::Result<void> run() {
  AlertsServer started = ZV_TRY(server(zv::service::ServiceInitOptions<AlertsConfig>{}));
  return zv::service::launch_service(started.service, started.api);
}

}  // namespace zanvil::alerts
