#include "service/src/database/pool_slot.hpp"

namespace zv::service {

Result<std::shared_ptr<ConnectionPool>> PoolSlot::get_or_create(const std::string& filename,
                                                                const PoolOptions& options) const {
  if (auto pool = state_->pool.load()) {
    return pool;
  }
  std::lock_guard lock(state_->creating);
  if (auto pool = state_->pool.load()) {
    return pool;  // another caller created it while this one waited
  }
  auto pool = ZV_TRY(ConnectionPool::create(filename, options));
  state_->pool.store(pool);
  return pool;
}

}  // namespace zv::service
