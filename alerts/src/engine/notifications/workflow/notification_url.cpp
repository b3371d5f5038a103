/*
 * Chooses the base URL a notification links to, in order of precedence. First comes the target's
 * configured workflow href when it parses, then a URL built from the universe and the configured
 * domain suffix override, then the universe's console URL. Either helper turns an absent setting
 * or an invalid value into nullopt and logs the invalid case, so a bad setting falls through to
 * the next choice instead of failing the delivery.
 */
#include "alerts/src/engine/notifications/workflow/notification_url.hpp"

#include "utils/src/log.hpp"

namespace zanvil::alerts {
namespace {

constexpr std::string_view kTarget = "zanvil_alerts::implementation::pending_notification_loop";

std::optional<zv::utils::Url> workflow_href(const zv::client::ConfigData& ombrex_config,
                                            std::string_view target_id) {
  // Both the workflow section and its href must be present; if either is missing there is no
  // override and nothing is logged.
  if (!ombrex_config.workflow || !ombrex_config.workflow->href) {
    return std::nullopt;
  }
  auto href = zv::utils::Url::parse(*ombrex_config.workflow->href);
  if (!href) {
    zv::log::info(kTarget,
                  "Ombrexd for target {} has a configured workflow href, but it is not a valid "
                  "url. Error: {}",
                  target_id, href.error().debug());
    return std::nullopt;
  }
  return std::move(*href);
}

std::optional<zv::utils::Url> suffixed_url(
    const std::optional<NotificationConfig>& notification_config, std::string_view universe) {
  if (!notification_config || !notification_config->universe_domain_suffix_override) {
    return std::nullopt;
  }
  const std::string& suffix = *notification_config->universe_domain_suffix_override;
  auto url = construct_suffixed_notification_url(universe, suffix);
  if (!url) {
    zv::log::warn(kTarget,
                  "Alerts config has an invalid universe_domain_suffix_override={}, universe{}, "
                  "error: {}",
                  suffix, universe, url.error().debug());
    return std::nullopt;
  }
  return std::move(*url);
}

}  // namespace

zv::utils::Url base_notification_url(const std::optional<NotificationConfig>& notification_config,
                                     std::string_view universe,
                                     const zv::client::ConfigData& ombrex_config,
                                     const zv::service::UniverseCredentials& universe_creds,
                                     std::string_view target_id) {
  if (auto href = workflow_href(ombrex_config, target_id)) {
    return std::move(*href);
  }
  if (auto suffixed = suffixed_url(notification_config, universe)) {
    return std::move(*suffixed);
  }
  // This fallback needs no check, so the function returns a URL in every case.
  return universe_creds.console_url;
}

}  // namespace zanvil::alerts
