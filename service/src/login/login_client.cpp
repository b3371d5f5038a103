/*
 * Both functions take the client the cache holds under kLoginClientTag, so they share one client.
 * fetch_ombrexd_config returns the cache's error before making any request.
 */
#include "service/src/login/login_client.hpp"

namespace zv::service {

Result<std::shared_ptr<client::OmbrexdApiClient>> login_client(const client::Cache& cache) {
  return cache.get_ombrexd_client(kLoginClientTag);
}

Result<client::ConfigData> fetch_ombrexd_config(const client::Cache& cache, const utils::Url& url,
                                                std::string_view token) {
  const auto client = ZV_TRY(login_client(cache));
  return client->config(url, token);
}

}  // namespace zv::service
