#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "service/src/httpd/http_message.hpp"
#include "tools/fake_ombrexd/src/fault_settings.hpp"

namespace zv::fake_ombrexd {

// FaultInjector: applies the fault settings to aggregation queries: it waits for the delay and
// while queries are held, then decides whether this query fails. Failures are spread evenly
// and deterministically (query n fails when n * rate passes a whole number), so a rate of 0.25
// fails exactly every fourth query after the settings were set.
class FaultInjector {
 public:
  explicit FaultInjector(FaultSettings settings) : settings_(settings) {}

  // Replaces the settings; held queries go on when the new ones do not hold.
  void set(FaultSettings settings);
  FaultSettings settings() const;

  // Sleeps for the delay, waits while queries are held; then nothing (answer normally) or the
  // failure's answer.
  std::optional<service::httpd::HttpResponse> before_answer();
  std::uint64_t injected() const;
  // How many queries wait in before_answer because they are held.
  std::uint64_t held() const;

  // Lets every held query go and holds none from now on: for stopping the server.
  void stop_holding();

 private:
  void wait_while_held();

  mutable std::mutex mutex_;
  std::condition_variable released_;
  FaultSettings settings_;
  std::uint64_t queries_ = 0;  // since the settings were set
  std::uint64_t injected_ = 0;
  std::uint64_t held_ = 0;
  bool stopped_holding_ = false;
};

}  // namespace zv::fake_ombrexd
