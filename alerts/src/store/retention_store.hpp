#pragma once

#include <cstdint>

#include "utils/src/error.hpp"

namespace zanvil::alerts::store {

// RetentionStore: what retention removes.
class RetentionStore {
 public:
  virtual ~RetentionStore() = default;

  // Deletes at most `limit` evaluations (the database picks which) whose evaluated_at is
  // strictly below `cutoff`, in one statement, and returns how many went. Their notifications
  // and delivery rows go with them.
  virtual zv::Result<std::int64_t> delete_expired_evaluations(double cutoff,
                                                              std::int32_t limit) const = 0;
};

}  // namespace zanvil::alerts::store
