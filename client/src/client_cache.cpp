/*
 * Keeps one shared HTTP client per caller tag. find looks the tag up under a shared lock. On a
 * miss, get_blocking builds a client without holding the lock, then stores it under the exclusive
 * lock unless another thread stored one first. get_ombrexd_client wraps the tag's client with the
 * cache's middlewares.
 */
#include "client/src/client_cache.hpp"

#include <mutex>
#include <utility>

#include "utils/src/curl_global.hpp"
#include "utils/src/log.hpp"

namespace zv::client {
namespace {

constexpr std::string_view kLogTarget = "zv_client::ombrexd_client_caching";

}  // namespace

Cache::Cache(Middlewares middlewares, CacheConfig config)
    : middlewares_(std::move(middlewares)), config_(config) {
  // The cache is built at start-up, before the threads that will use it.
  utils::init_curl_global();
}

std::shared_ptr<const HttpClient> Cache::find(std::string_view tag) const {
  std::shared_lock lock(mutex_);
  const auto it = clients_.find(tag);
  return it == clients_.end() ? nullptr : it->second;
}

Result<std::shared_ptr<const HttpClient>> Cache::get_blocking(std::string_view tag) const {
  if (auto client = find(tag)) {
    return client;
  }
  auto built = get_uncached_blocking();
  // A failed build is logged and returned with nothing stored, so the next call for the same tag
  // tries again.
  if (!built) {
    log::error(kLogTarget, "Unable to get HTTP client for tag {}: {}", tag, built.error().debug());
    return built;
  }
  std::unique_lock lock(mutex_);
  // Another thread may have stored one meanwhile: keep that one, drop ours.
  return clients_.try_emplace(std::string(tag), std::move(*built)).first->second;
}

Result<std::shared_ptr<const HttpClient>> Cache::get_uncached_blocking() const {
  // The verification flag is inverted into accept_invalid_certs.
  return HttpClient::create(HttpClientOptions{
      .accept_invalid_certs = !config_.enable_ssl_verification,
      .max_idle_handles = config_.max_idle_handles,
  });
}

Result<std::shared_ptr<OmbrexdApiClient>> Cache::get_ombrexd_client(std::string_view tag) const {
  auto client = ZV_TRY(get_blocking(tag));
  return std::make_shared<OmbrexdApiClient>(middlewares_, std::move(client));
}

}  // namespace zv::client
