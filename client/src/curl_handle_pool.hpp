#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "utils/src/error.hpp"

#include <curl/curl.h>

// The libcurl handles behind one HTTP client.
namespace zv::client {

// CurlSharedCaches: the DNS and TLS session caches that all handles of one client share;
// connections are deliberately not shared, since libcurl's connection cache is not safe
// across threads.
class CurlSharedCaches {
 public:
  static Result<std::unique_ptr<CurlSharedCaches>> create();
  ~CurlSharedCaches();
  CurlSharedCaches(const CurlSharedCaches&) = delete;
  CurlSharedCaches& operator=(const CurlSharedCaches&) = delete;

  CURLSH* get() const { return share_; }

 private:
  CurlSharedCaches() = default;
  static void lock(CURL* handle, curl_lock_data data, curl_lock_access access, void* user);
  static void unlock(CURL* handle, curl_lock_data data, void* user);

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

// CurlHandlePool: the easy handles of one client. A request checks one out and gives it back
// when done, so no two threads ever use one handle at once, while the most recently returned
// handle (with its open connections) serves the next request. Up to `max_idle` handles wait
// for reuse; a handle returned beyond that closes with its connections.
class CurlHandlePool {
 public:
  struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };
  using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

  // Lease: a checked-out handle, returned to its pool (with its options cleared) on
  // destruction.
  class Lease {
   public:
    Lease(CurlHandlePool& pool, EasyHandle handle) : pool_(&pool), handle_(std::move(handle)) {}
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();

    CURL* get() const { return handle_.get(); }

   private:
    CurlHandlePool* pool_;
    EasyHandle handle_;
  };

  CurlHandlePool(CURLSH* share, std::size_t max_idle) : share_(share), max_idle_(max_idle) {}

  Result<Lease> checkout();

  // The handles waiting for reuse.
  std::size_t idle_count() const;

 private:
  void give_back(EasyHandle handle);

  CURLSH* share_;
  std::size_t max_idle_;
  mutable std::mutex mutex_;
  std::vector<EasyHandle> idle_;
};

}  // namespace zv::client
