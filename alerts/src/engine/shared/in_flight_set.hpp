#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_set>

namespace zanvil::alerts {

// BasicInFlightSet: the keys of the work that has been handed to a loop's workers and has not
// ended yet, so that nothing is scheduled twice at once. Shared by the loop's thread (which
// reads copies and adds batches) and the workers (each removes its own key when done).
template <class Key, class Hash = std::hash<Key>>
class BasicInFlightSet {
 public:
  using Set = std::unordered_set<Key, Hash>;

  // A copy taken under the read lock, for the scheduler.
  Set snapshot() const {
    std::shared_lock lock(mutex_);
    return keys_;
  }
  // Adds a whole batch under one write lock.
  void add_all(std::span<const Key> keys) {
    std::unique_lock lock(mutex_);
    keys_.insert(keys.begin(), keys.end());
  }
  void remove(const Key& key) {
    std::unique_lock lock(mutex_);
    keys_.erase(key);
  }
  bool contains(const Key& key) const {
    std::shared_lock lock(mutex_);
    return keys_.contains(key);
  }
  std::size_t size() const {
    std::shared_lock lock(mutex_);
    return keys_.size();
  }

 private:
  mutable std::shared_mutex mutex_;
  Set keys_;
};

// InFlightRelease: takes one key out of its in-flight set when the work ends, however it ends.
template <class Set, class Key>
class InFlightRelease {
 public:
  InFlightRelease(Set& set, const Key& key) : set_(set), key_(key) {}
  ~InFlightRelease() { set_.remove(key_); }
  InFlightRelease(const InFlightRelease&) = delete;
  InFlightRelease& operator=(const InFlightRelease&) = delete;

 private:
  Set& set_;
  const Key& key_;
};

// InFlightSet: the ids of the alerts being evaluated.
using InFlightSet = BasicInFlightSet<std::string>;

}  // namespace zanvil::alerts
