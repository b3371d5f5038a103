#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "utils/src/unique_fd.hpp"

namespace zv::testing {

// LoopbackListener: a listening socket on 127.0.0.1 at a free port, with a stop event, for the
// test servers that serve connections on a thread of their own until they are destroyed.
class LoopbackListener {
 public:
  // Throws std::runtime_error when no loopback port can be had.
  LoopbackListener();

  std::uint16_t port() const { return port_; }

  // Waits for the next connection; nothing once stop() has been called.
  std::optional<utils::UniqueFd> accept() const;
  // Makes accept() and wait_unless_stopped() return, now and from then on; from any thread.
  void stop() const;
  // Waits for `delay` unless stopped first; true when the whole delay passed.
  bool wait_unless_stopped(std::chrono::milliseconds delay) const;
  // Readable once stopped, for readers that wait on a connection and must notice the stop.
  int stop_event() const { return stop_event_.get(); }

 private:
  utils::UniqueFd listener_;
  utils::UniqueFd stop_event_;
  std::uint16_t port_ = 0;
};

// A loopback port that nothing listens on (it was free a moment ago).
std::uint16_t unused_loopback_port();

}  // namespace zv::testing
