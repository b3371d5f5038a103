#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace zv::service {

// WriterGate: the one queue that every writer of a database in this process passes. SQLite
// lets one writer in at a time and leaves the others to retry in its busy handler, in no
// order; here they wait in the process instead, in the order they came, and each enters with
// the write lock free (unless another process holds it). Readers do not pass the gate.
class WriterGate {
 public:
  // Turn: the right to write, from enter() until it is destroyed.
  class [[nodiscard]] Turn {
   public:
    explicit Turn(WriterGate& gate) : gate_(&gate) {}
    Turn(Turn&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    Turn& operator=(Turn&&) = delete;
    ~Turn() {
      if (gate_ != nullptr) {
        gate_->leave();
      }
    }

   private:
    WriterGate* gate_;
  };

  // Waits until every writer that came before has left, then answers this writer's turn.
  // Not reentrant: a writer that holds a turn must not ask for another.
  Turn enter();

  // How many writers wait for their turn now (the one holding it not counted).
  std::uint64_t waiting() const;

 private:
  // Waiter: one writer in the queue; woken alone when the turn is handed to it, so that a
  // leaving writer wakes one thread, not every waiting one.
  struct Waiter {
    std::condition_variable admitted_changed;
    bool admitted = false;
  };

  void leave();

  mutable std::mutex mutex_;
  bool held_ = false;          // a writer holds the turn
  std::deque<Waiter*> queue_;  // in arrival order; each lives on its writer's stack
};

}  // namespace zv::service
