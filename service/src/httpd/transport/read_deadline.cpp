#include "service/src/httpd/transport/read_deadline.hpp"

#include <utility>

namespace zv::service::httpd {

ReadDeadline::ReadDeadline(const Executor& executor, std::chrono::milliseconds timeout)
    : timer_(executor), timeout_(timeout) {}

void ReadDeadline::start(std::weak_ptr<void> owner, std::function<bool()> expired) {
  owner_ = std::move(owner);
  expired_ = std::move(expired);
  stopped_ = false;
  extend();
  wait();
}

void ReadDeadline::stop() {
  stopped_ = true;
  timer_.cancel();
}

void ReadDeadline::wait() {
  timer_.expires_at(deadline_);
  timer_.async_wait([this, owner = owner_](const boost::system::error_code& ec) {
    // The owner is checked first: a completed wait may run after the owner (and this
    // deadline with it) is gone.
    const auto alive = owner.lock();
    if (ec || !alive || stopped_) {
      return;
    }
    if (std::chrono::steady_clock::now() < deadline_) {
      wait();
      return;
    }
    if (expired_()) {
      extend();
      wait();
    }
  });
}

}  // namespace zv::service::httpd
