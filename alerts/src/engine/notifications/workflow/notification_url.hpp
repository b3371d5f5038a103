#pragma once

#include <optional>
#include <string_view>

#include "alerts/src/config.hpp"
#include "client/src/config_data.hpp"
#include "service/src/universe_credentials.hpp"
#include "utils/src/url.hpp"

namespace zanvil::alerts {

// The base of the links a notification carries: the query server's workflow link when it
// configures a valid one, else "https://" + universe + the configured domain suffix + "/",
// else the universe's console. Invalid choices are logged and passed over; never fails.
zv::utils::Url base_notification_url(const std::optional<NotificationConfig>& notification_config,
                                     std::string_view universe,
                                     const zv::client::ConfigData& ombrex_config,
                                     const zv::service::UniverseCredentials& universe_creds,
                                     std::string_view target_id);

}  // namespace zanvil::alerts
