#pragma once

#include <string_view>

#include "client/src/config_data.hpp"
#include "client/src/ombrexd_session_cache.hpp"
#include "utils/src/error.hpp"
#include "utils/src/url.hpp"

namespace zv::service {

// CommonServiceOps: what framework handlers need from the service without knowing its
// configuration type.
class CommonServiceOps {
 public:
  virtual ~CommonServiceOps() = default;

  // The descriptor's HMAC check of a query server's challenge.
  virtual bool validate_hmac(std::string_view nonce, std::string_view hmac) const = 0;
  // Whether the service logs in to query servers that announce themselves.
  virtual bool auto_login() const = 0;
  // Logs in to the query server at `url`, whose users know it as `console_url`, and records the
  // login and the universes it serves.
  virtual Result<void> perform_login(const utils::Url& url, const utils::Url& console_url) = 0;
  // The configuration document of the session `token` at the query server `url`.
  virtual Result<client::ConfigData> fetch_ombrexd_config(const utils::Url& url,
                                                          std::string_view token) const = 0;
  // A copy of the session cache.
  virtual client::OmbrexdSessionCache clone_session_cache() const = 0;
  // Whether a caller may name `location` as its query server.
  virtual bool is_allowed_location(const utils::Url& location) const = 0;
};

}  // namespace zv::service
