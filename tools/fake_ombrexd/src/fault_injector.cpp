/*
 * One mutex guards the settings, the outage end and every counter; the condition variable wakes
 * held queries whenever set or stop_holding may end the hold. Each query goes through
 * before_answer, which counts it, decides under the lock whether it fails, then sleeps and waits
 * outside that decision before answering.
 */
#include "tools/fake_ombrexd/src/fault_injector.hpp"

#include <cmath>
#include <thread>

#include "tools/fake_ombrexd/src/api_error.hpp"

namespace zv::fake_ombrexd {

void FaultInjector::set(FaultSettings settings, SteadyClock::time_point now) {
  {
    std::lock_guard lock(mutex_);
    settings_ = settings;
    // A down_for of 0 puts the end at `now`, which ends any outage in progress.
    down_until_ = now + settings.down_for;
    // Resetting the count restarts the even spread of failures from the new settings.
    queries_ = 0;
  }
  released_.notify_all();
}

void FaultInjector::stop_holding() {
  {
    std::lock_guard lock(mutex_);
    stopped_holding_ = true;
  }
  released_.notify_all();
}

bool FaultInjector::down(SteadyClock::time_point now) const {
  std::lock_guard lock(mutex_);
  return now < down_until_;
}

std::uint64_t FaultInjector::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

void FaultInjector::wait_while_held() {
  std::unique_lock lock(mutex_);
  held_ += 1;
  // The wait ends once the current settings no longer hold or holding has been stopped for good.
  released_.wait(lock, [this] { return !settings_.hold || stopped_holding_; });
  held_ -= 1;
}

FaultSettings FaultInjector::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

std::optional<service::httpd::HttpResponse> FaultInjector::before_answer() {
  FaultSettings settings;
  bool fails = false;
  {
    std::lock_guard lock(mutex_);
    settings = settings_;
    const std::uint64_t before = queries_++;
    // With rate 0.25, query 4 gives floor(1.0) = 1 against floor(0.75) = 0 and fails, while
    // queries 1 to 3 all stay at 0; a rate of 1 fails every query.
    fails = std::floor(static_cast<double>(queries_) * settings.failure_rate) >
            std::floor(static_cast<double>(before) * settings.failure_rate);
    injected_ += fails ? 1 : 0;
  }
  // The sleep happens after the lock is released, so other queries are not delayed by it.
  if (settings.delay.count() > 0) {
    std::this_thread::sleep_for(settings.delay);
  }
  // The failure was decided before holding, so a held query keeps its outcome even if the settings
  // change meanwhile.
  wait_while_held();
  if (!fails) {
    return std::nullopt;
  }
  if (settings.failure_mode == FailureMode::Http500) {
    return service::httpd::HttpResponse::with_body(500, "text/plain; charset=utf-8",
                                                   "internal server error\n");
  }
  if (settings.failure_mode == FailureMode::Garbage) {
    // Declared as JSON, as a broken proxy or a truncated answer would be.
    return service::httpd::HttpResponse::json(200, "<html>this is not JSON");
  }
  // Any other mode answers with the API's own error object.
  return error_response(ApiError{500, error_code::kInternal, "injected failure"});
}

std::uint64_t FaultInjector::injected() const {
  std::lock_guard lock(mutex_);
  return injected_;
}

}  // namespace zv::fake_ombrexd
