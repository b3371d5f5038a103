#include "alerts/src/server.hpp"

#include "alerts/src/api/api_filter.hpp"
#include "alerts/src/engine/evaluation/alert_evaluation_loop.hpp"
#include "alerts/src/engine/notifications/notification_promotion_loop.hpp"
#include "alerts/src/engine/notifications/notification_provisioning.hpp"
#include "alerts/src/engine/notifications/pending_notification_loop.hpp"
#include "alerts/src/engine/notifications/promotion_waker.hpp"
#include "alerts/src/engine/retention/retention.hpp"
#include "alerts/src/engine/shared/scheduling_times.hpp"
#include "alerts/src/store/store.hpp"
#include "circonus/src/utf8_text.hpp"
#include "service/src/config/env.hpp"
#include "service/src/launch_service.hpp"
#include "utils/src/log.hpp"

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
      config.evaluation.scheduler));
  ZV_TRY(
      pending_notification_loop::spawn(DeliveryServices{.service = service,
                                                        .notifications = store.notifications(),
                                                        .notification_config = config.notification,
                                                        .waker = waker}));
  ZV_TRY(notification_promotion_loop::spawn(store.notifications(), waker));
  if (retention_disabled(config)) {
    zv::log::warn(kTarget, "Retention is disabled");
  } else {
    ZV_TRY(retention::spawn(store.retention(), config.retention));
  }
  return {};
}

}  // namespace

zv::Result<AlertsServer> server(zv::service::ServiceInitOptions<AlertsConfig> init_opts) {
  zv::log::info(kTarget, "zanvil-alerts starting up ...");
  init_opts.common.auto_login = true;
  init_opts.common.enable_database = true;
  auto service =
      ZV_TRY(AlertsService::create(std::string(kServiceName), kDefaultPort, std::move(init_opts)));
  store::Store store = ZV_TRY(store::Store::open(service->framework_config().db()));
  ZV_TRY(start_engine(service, store));
  zv::service::ApiRoutes api = api::build_api_filter(service, store);
  return AlertsServer{std::move(service), std::move(store), std::move(api)};
}

zv::Result<void> run() {
  AlertsServer started = ZV_TRY(server(zv::service::ServiceInitOptions<AlertsConfig>{}));
  return zv::service::launch_service(started.service, started.api);
}

}  // namespace zanvil::alerts
