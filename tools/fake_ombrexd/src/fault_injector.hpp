#pragma once

#include <chrono>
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
  using SteadyClock = std::chrono::steady_clock;

  explicit FaultInjector(FaultSettings settings, SteadyClock::time_point now = SteadyClock::now())
      : settings_(settings), down_until_(now + settings.down_for) {}

  // Replaces the settings; held queries go on when the new ones do not hold. An outage of the
  // new settings' down_for starts at `now` (and one in progress ends when it is 0).
  void set(FaultSettings settings, SteadyClock::time_point now = SteadyClock::now());
  FaultSettings settings() const;

  // Whether the server is down at `now`: its routes then close connections without answering.
  bool down(SteadyClock::time_point now = SteadyClock::now()) const;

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
  SteadyClock::time_point down_until_;
  std::uint64_t queries_ = 0;  // since the settings were set
  std::uint64_t injected_ = 0;
  std::uint64_t held_ = 0;
  bool stopped_holding_ = false;
};

}  // namespace zv::fake_ombrexd
