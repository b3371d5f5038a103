#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "service/src/httpd/http_message.hpp"
#include "tools/fake_ombrexd/src/fault_settings.hpp"

namespace zv::fake_ombrexd {

// FaultInjector: applies the fault settings to aggregation queries: it waits for the delay,
// then decides whether this query fails. Failures are spread evenly and deterministically
// (query n fails when n * rate passes a whole number), so a rate of 0.25 fails exactly every
// fourth query after the settings were set.
class FaultInjector {
 public:
  explicit FaultInjector(FaultSettings settings) : settings_(settings) {}

  void set(FaultSettings settings);
  FaultSettings settings() const;

  // Sleeps for the delay; then nothing (answer normally) or the failure's answer.
  std::optional<service::httpd::HttpResponse> before_answer();
  std::uint64_t injected() const;

 private:
  mutable std::mutex mutex_;
  FaultSettings settings_;
  std::uint64_t queries_ = 0;  // since the settings were set
  std::uint64_t injected_ = 0;
};

}  // namespace zv::fake_ombrexd
