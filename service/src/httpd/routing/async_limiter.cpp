#include "service/src/httpd/routing/async_limiter.hpp"

#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "utils/src/log.hpp"

namespace zv::service::httpd {
namespace {

constexpr std::string_view kLogTarget = "zv_service::httpd::async_limiter";

}  // namespace

struct AsyncLimiter::Permit::State {
  BlockingPool& pool;
  const Limits limits;
  mutable std::mutex mutex;
  std::size_t active = 0;
  std::deque<Job> queue;
};

AsyncLimiter::AsyncLimiter(BlockingPool& pool, Limits limits)
    : state_(std::make_shared<Permit::State>(pool, limits)) {}

AsyncLimiter::Admission AsyncLimiter::run(Job job) {
  bool admitted = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->active < state_->limits.active) {
      state_->active += 1;
      admitted = true;
    } else if (state_->queue.size() < state_->limits.waiting) {
      state_->queue.push_back(std::move(job));
      return Admission::Queued;
    }
  }
  // Outside the lock: the job may take its time, and may ask for another turn.
  if (admitted) {
    job(Permit(state_));
    return Admission::Ran;
  }
  job(std::nullopt);
  return Admission::Refused;
}

std::size_t AsyncLimiter::active() const {
  std::lock_guard lock(state_->mutex);
  return state_->active;
}

std::size_t AsyncLimiter::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->queue.size();
}

AsyncLimiter::Permit& AsyncLimiter::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

AsyncLimiter::Permit::~Permit() {
  release();
}

void AsyncLimiter::Permit::release() noexcept {
  if (!state_) {
    return;
  }
  const std::shared_ptr<State> state = std::move(state_);
  Job next;
  {
    std::lock_guard lock(state->mutex);
    if (state->queue.empty()) {
      state->active -= 1;
      return;
    }
    // The turn passes straight to the longest-waiting job: it stays taken.
    next = std::move(state->queue.front());
    state->queue.pop_front();
  }
  try {
    state->pool.post(
        [next = std::move(next), permit = Permit(state)]() mutable { next(std::move(permit)); });
  } catch (const std::exception& e) {
    // The job is dropped (whatever it answers for goes with it) and the turn is given back.
    log::error(kLogTarget, "Unable to resume a waiting job: {}", e.what());
  } catch (...) {
    log::error(kLogTarget, "Unable to resume a waiting job: unknown exception");
  }
}

}  // namespace zv::service::httpd
