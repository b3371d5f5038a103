/*
 * Guards the in-flight id set with a shared mutex. snapshot, contains and size take the shared
 * lock and can run together, while add_all and remove take the exclusive lock. Each call locks on
 * its own, so a contains followed by an add_all is not one atomic step.
 */
#include "alerts/src/engine/in_flight_set.hpp"

#include <mutex>

namespace zanvil::alerts {

std::unordered_set<std::string> InFlightSet::snapshot() const {
  std::shared_lock lock(mutex_);
  return ids_;
}

void InFlightSet::add_all(std::span<const std::string> ids) {
  std::unique_lock lock(mutex_);
  ids_.insert(ids.begin(), ids.end());
}

void InFlightSet::remove(std::string_view id) {
  std::unique_lock lock(mutex_);
  // Removing an id that is absent does nothing. The set's default hash needs a std::string key, so
  // the view is copied.
  ids_.erase(std::string(id));
}

bool InFlightSet::contains(std::string_view id) const {
  std::shared_lock lock(mutex_);
  return ids_.contains(std::string(id));
}

std::size_t InFlightSet::size() const {
  std::shared_lock lock(mutex_);
  return ids_.size();
}

}  // namespace zanvil::alerts
