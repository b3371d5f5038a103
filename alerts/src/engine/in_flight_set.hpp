#pragma once

#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

namespace zanvil::alerts {

// InFlightSet: the ids of the alerts whose evaluation has been handed to the workers and has not
// ended yet, so that no alert is scheduled twice at once. Shared by the evaluation thread (which
// reads copies and adds batches) and the workers (each removes its own id when done).
class InFlightSet {
 public:
  // A copy taken under the read lock, for the scheduler.
  std::unordered_set<std::string> snapshot() const;
  // Adds a whole batch under one write lock.
  void add_all(std::span<const std::string> ids);
  void remove(std::string_view id);
  bool contains(std::string_view id) const;
  std::size_t size() const;

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_set<std::string> ids_;
};

}  // namespace zanvil::alerts
