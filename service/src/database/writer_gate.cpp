#include "service/src/database/writer_gate.hpp"

namespace zv::service {

WriterGate::Turn WriterGate::enter() {
  std::unique_lock lock(mutex_);
  if (!held_ && queue_.empty()) {
    held_ = true;
    return Turn(*this);
  }
  Waiter waiter;
  queue_.push_back(&waiter);
  waiter.admitted_changed.wait(lock, [&] { return waiter.admitted; });
  return Turn(*this);  // the leaving writer handed the turn over: held_ stayed true
}

std::uint64_t WriterGate::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void WriterGate::leave() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) {
    held_ = false;
    return;
  }
  Waiter* next = queue_.front();
  queue_.pop_front();
  next->admitted = true;
  // Under the lock: once it may run, the waiter returns and its Waiter is gone.
  next->admitted_changed.notify_one();
}

}  // namespace zv::service
