#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "service/src/database/connection_pool.hpp"
#include "utils/src/error.hpp"

namespace zv::service {

// PoolSlot: where the lazily created pool of a Database lives. Copies (and moves) share one
// slot, so copying the configuration never creates a second pool; the slot takes no part in
// comparing settings.
class PoolSlot {
 public:
  PoolSlot() : state_(std::make_shared<State>()) {}
  PoolSlot(const PoolSlot&) = default;
  PoolSlot& operator=(const PoolSlot&) = default;
  // A move shares like a copy, so a moved-from Database never holds an empty slot.
  PoolSlot(PoolSlot&& other) noexcept : state_(other.state_) {}
  PoolSlot& operator=(PoolSlot&& other) noexcept {
    state_ = other.state_;
    return *this;
  }

  // The pool, created on the first call; concurrent first callers wait for that one creation.
  // A failed creation is returned and tried again by the next call.
  Result<std::shared_ptr<ConnectionPool>> get_or_create(const std::string& filename,
                                                        const PoolOptions& options) const;

  // The pool if it has been created, else null.
  std::shared_ptr<ConnectionPool> current() const { return state_->pool.load(); }

  bool operator==(const PoolSlot&) const { return true; }

 private:
  struct State {
    std::mutex creating;
    std::atomic<std::shared_ptr<ConnectionPool>> pool;
  };
  std::shared_ptr<State> state_;
};

}  // namespace zv::service
