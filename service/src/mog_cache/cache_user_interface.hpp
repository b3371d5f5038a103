#pragma once

#include <memory>
#include <string_view>

#include "client/src/ombrexd_client.hpp"
#include "client/src/ombrexd_session_cache.hpp"
#include "service/src/login/available_universes.hpp"
#include "utils/src/error.hpp"

namespace zv::service::mog_cache {

// CacheUserInterface: what the configuration-object cache maintainer needs from the service
// that embeds it.
class CacheUserInterface {
 public:
  virtual ~CacheUserInterface() = default;
  // A copy of the current logins to query servers.
  virtual client::OmbrexdSessionCache get_session_cache() const = 0;
  // The universes a login confirmed recently enough, by name.
  virtual UniverseMap get_available_universes() const = 0;
  // The shared query-server client of the caller tag `tag`.
  virtual Result<std::shared_ptr<client::OmbrexdApiClient>> get_ombrexd_client(
      std::string_view tag) const = 0;
};

}  // namespace zv::service::mog_cache
