#pragma once

#include <string>
#include <string_view>

#include "utils/src/error.hpp"

namespace zv::service {

// ClusterSynchronizer: a replication hook a service may install for state of its own: on the
// coordinator it writes an opaque update that the other nodes fetch with the logins, on the
// other nodes it applies such an update.
class ClusterSynchronizer {
 public:
  virtual ~ClusterSynchronizer() = default;

  // The coordinator's current update.
  virtual Result<std::string> write_update() = 0;
  // Applies an update written by the coordinator's synchronizer.
  virtual Result<void> apply_update(std::string_view update) = 0;
};

}  // namespace zv::service
