/*
 * Sets up the libcurl share through which a client's easy handles reuse DNS lookups and TLS
 * sessions, and a pool that lends those handles to requests. checkout hands out the most recently
 * returned idle handle, or makes a new one attached to the share. When a Lease is destroyed it
 * calls give_back, which clears the request's options and keeps the handle idle while the pool is
 * under its limit.
 */
#include "client/src/curl_handle_pool.hpp"

#include <utility>

namespace zv::client {

Result<std::unique_ptr<CurlSharedCaches>> CurlSharedCaches::create() {
  std::unique_ptr<CurlSharedCaches> caches(new CurlSharedCaches());
  caches->share_ = curl_share_init();
  if (caches->share_ == nullptr) {
    return fail("Unable to create the shared HTTP client caches");
  }
  CURLSH* share = caches->share_;
  // The user data is the heap object itself, so the pointer handed to libcurl stays valid when the
  // unique_ptr is returned and moved.
  if (curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &CurlSharedCaches::lock) != CURLSHE_OK ||
      curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &CurlSharedCaches::unlock) != CURLSHE_OK ||
      curl_share_setopt(share, CURLSHOPT_USERDATA, caches.get()) != CURLSHE_OK ||
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
    return fail("Unable to configure the shared HTTP client caches");
  }
  return caches;
}

CurlSharedCaches::~CurlSharedCaches() {
  if (share_ != nullptr) {
    curl_share_cleanup(share_);
  }
}

// Each cache kind has its own mutex, so DNS and TLS session access do not block each other; the
// requested access kind is ignored and every access is exclusive.
void CurlSharedCaches::lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<CurlSharedCaches*>(user)->locks_[data].lock();
}

void CurlSharedCaches::unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<CurlSharedCaches*>(user)->locks_[data].unlock();
}

CurlHandlePool::Lease::~Lease() {
  if (handle_) {
    pool_->give_back(std::move(handle_));
  }
}

Result<CurlHandlePool::Lease> CurlHandlePool::checkout() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      EasyHandle handle = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(handle));
    }
  }
  EasyHandle handle(curl_easy_init());
  if (!handle) {
    return fail("Unable to create an HTTP connection handle");
  }
  // On failure the new handle is cleaned up by EasyDeleter as it goes out of scope.
  if (curl_easy_setopt(handle.get(), CURLOPT_SHARE, share_) != CURLE_OK) {
    return fail("Unable to attach the shared HTTP client caches");
  }
  return Lease(*this, std::move(handle));
}

std::size_t CurlHandlePool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

void CurlHandlePool::give_back(EasyHandle handle) {
  // The request's options point at buffers that die with it; the reset keeps the handle's
  // connections, caches and share.
  curl_easy_reset(handle.get());
  std::lock_guard lock(mutex_);
  // With max_idle_ of 0, every returned handle closes at once.
  if (idle_.size() < max_idle_) {
    idle_.push_back(std::move(handle));
  }
  // Otherwise the handle closes here: closing only ends idle connections, so the brief hold of
  // the lock costs nothing.
}

}  // namespace zv::client
