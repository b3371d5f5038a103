#include "client/src/curl_handle_pool.hpp"

#include <vector>

#include "utils/src/curl_global.hpp"

#include <gtest/gtest.h>

namespace zv::client {
namespace {

// Checks out `count` handles at once, as concurrent requests hold them, then gives them back.
void check_out_at_once(CurlHandlePool& pool, std::size_t count) {
  std::vector<CurlHandlePool::Lease> leases;
  for (std::size_t i = 0; i < count; ++i) {
    auto lease = pool.checkout();
    ASSERT_TRUE(lease) << lease.error().message();
    leases.push_back(std::move(*lease));
  }
}

TEST(CurlHandlePool, KeepsUpToItsIdleLimitOfHandlesForTheNextBurst) {
  utils::init_curl_global();
  auto caches = CurlSharedCaches::create();
  ASSERT_TRUE(caches) << caches.error().message();
  struct Case {
    std::size_t max_idle;
    std::size_t concurrent;
    std::size_t kept;
  };
  for (const Case& c : {Case{64, 64, 64}, Case{16, 64, 16}, Case{8, 3, 3}, Case{0, 2, 0}}) {
    CurlHandlePool pool((*caches)->get(), c.max_idle);
    check_out_at_once(pool, c.concurrent);
    EXPECT_EQ(pool.idle_count(), c.kept) << "max_idle " << c.max_idle;
    // The next burst takes the kept handles first.
    std::vector<CurlHandlePool::Lease> leases;
    for (std::size_t i = 0; i < c.kept; ++i) {
      leases.push_back(std::move(pool.checkout().value()));
    }
    EXPECT_EQ(pool.idle_count(), 0u) << "max_idle " << c.max_idle;
  }
}

}  // namespace
}  // namespace zv::client
