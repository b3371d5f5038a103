#include "service/src/database/writer_gate.hpp"

namespace zv::service {

WriterGate::Turn WriterGate::enter() {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  turn_changed_.wait(lock, [&] { return serving_ == ticket; });
  return Turn(*this);
}

std::uint64_t WriterGate::waiting() const {
  std::lock_guard lock(mutex_);
  // Tickets drawn and not yet served, less the one being served when a writer holds its turn.
  const std::uint64_t queued = next_ticket_ - serving_;
  return queued == 0 ? 0 : queued - 1;
}

void WriterGate::leave() {
  {
    std::lock_guard lock(mutex_);
    ++serving_;
  }
  turn_changed_.notify_all();
}

}  // namespace zv::service
