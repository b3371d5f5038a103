#pragma once

#include <string>

namespace zanvil::alerts::store {

// AlertListItem: an alert as the list of a project's alerts shows it: where it lives, its
// name and pacing, without its query, triggers and targets.
struct AlertListItem {
  std::string universe;
  std::string project;
  std::string id;
  std::string name;
  bool enabled = false;
  double query_period = 0;
  double mute_until = 0;
  double min_notification_interval = 0;

  bool operator==(const AlertListItem&) const = default;
};

}  // namespace zanvil::alerts::store
