#pragma once

#include <atomic>
#include <cstdint>

namespace zv::circonus {

// U64Metric: one counter of a metrics group; incrementing is a single atomic add, so it can
// sit on every request and every loop pass.
class U64Metric {
 public:
  void increment(std::uint64_t n = 1) { value_.fetch_add(n, std::memory_order_seq_cst); }
  std::uint64_t get() const { return value_.load(std::memory_order_seq_cst); }

 private:
  std::atomic<std::uint64_t> value_{0};
};

}  // namespace zv::circonus
