#pragma once

#include <memory>
#include <string_view>

#include "client/src/client_cache.hpp"
#include "client/src/config_data.hpp"
#include "client/src/ombrexd_client.hpp"
#include "utils/src/error.hpp"
#include "utils/src/url.hpp"

// The query-server client that logins, their upkeep and request authentication share.
namespace zv::service {

// The client cache's tag of the login upkeep's client.
inline constexpr std::string_view kLoginClientTag = "zv_service::login";

// The client of kLoginClientTag.
Result<std::shared_ptr<client::OmbrexdApiClient>> login_client(const client::Cache& cache);

// The configuration document of the session `token` at the query server `url`, through the
// login client.
Result<client::ConfigData> fetch_ombrexd_config(const client::Cache& cache, const utils::Url& url,
                                                std::string_view token);

}  // namespace zv::service
