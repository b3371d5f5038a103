#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "service/src/httpd/routing/blocking_pool.hpp"

namespace zv::service::httpd {

// AsyncLimiter: lets at most `active` jobs work at once and up to `waiting` more wait for a
// turn in a queue, where they hold no thread: a job that cannot start at once is kept as a
// continuation and resumed on the blocking pool when a turn frees, the longest-waiting first.
// What goes beyond is refused at once, so that the caller can answer "unavailable". For a
// scarce resource behind request handlers (a peer that takes seconds per request) without
// letting the waiting requests starve the pool that serves every other request.
class AsyncLimiter {
 public:
  struct Limits {
    std::size_t active = 1;
    std::size_t waiting = 0;
  };

  // Permit: one turn; given back when it goes away, to the next waiting job if there is one.
  class Permit {
   public:
    Permit(Permit&&) noexcept = default;
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit();

   private:
    friend class AsyncLimiter;
    struct State;
    explicit Permit(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void release() noexcept;

    std::shared_ptr<State> state_;  // null once given back or moved from
  };

  // Job: runs exactly once, with a permit, or with none when it was refused.
  using Job = std::move_only_function<void(std::optional<Permit>)>;

  // Admission: what run did with a job.
  enum class Admission {
    Ran,      // at once, with a permit
    Queued,   // it waits for a turn
    Refused,  // at once, without a permit
  };

  // `pool` resumes the waiting jobs; it must outlive the limiter and every permit.
  AsyncLimiter(BlockingPool& pool, Limits limits);

  // Runs `job` with a permit on the calling thread when a turn is free; else queues it, to run
  // with a permit on the pool once a turn frees, when fewer than `waiting` jobs wait already;
  // else runs it at once without a permit.
  Admission run(Job job);

  // How many turns are taken and how many jobs wait, for logs and tests.
  std::size_t active() const;
  std::size_t waiting() const;

 private:
  std::shared_ptr<Permit::State> state_;
};

}  // namespace zv::service::httpd
