/*
 * Merges two shutdown timings field by field, where a zero span in the overriding timing keeps the
 * other one's value.
 */
#include "daemon/src/shutdown_config.hpp"

namespace zv::daemon {
namespace {

// For example, a preferred span of 0s with a fallback of 30s gives 30s, while a preferred span of
// 5s gives 5s.
utils::Duration non_zero_or(utils::Duration preferred, utils::Duration fallback) {
  return preferred != utils::Duration::zero() ? preferred : fallback;
}

}  // namespace

ShutdownConfig ShutdownConfig::merge(const ShutdownConfig& other) const {
  return ShutdownConfig{
      .timeout = non_zero_or(other.timeout, timeout),
      .linger_timeout = non_zero_or(other.linger_timeout, linger_timeout),
  };
}

}  // namespace zv::daemon
