#pragma once

#include <chrono>

namespace zv::bench {

// Wall-clock seconds from `start` until now.
inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace zv::bench
