#pragma once

#include <condition_variable>
#include <cstdint>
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
  void leave();

  mutable std::mutex mutex_;
  std::condition_variable turn_changed_;
  std::uint64_t next_ticket_ = 0;  // the ticket the next arrival draws
  std::uint64_t serving_ = 0;      // the ticket whose turn it is
};

}  // namespace zv::service
