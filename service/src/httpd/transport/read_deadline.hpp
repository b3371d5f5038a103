#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "service/src/httpd/transport/io_context_pool.hpp"

namespace zv::service::httpd {

// ReadDeadline: the time limit of a connection's reads. Moving the deadline is a plain store;
// the one timer looks at the current deadline when it fires, so a busy connection pays no
// timer operation per request.
class ReadDeadline {
 public:
  ReadDeadline(const Executor& executor, std::chrono::milliseconds timeout);

  // Starts watching, with the deadline one time-out from now. When it passes, `expired` runs on
  // the executor and returns true to spare the connection for another time-out, false once it
  // dropped it. `owner` is the object this deadline belongs to; it is not kept alive.
  void start(std::weak_ptr<void> owner, std::function<bool()> expired);
  // Moves the deadline to one time-out from now.
  void extend() { deadline_ = std::chrono::steady_clock::now() + timeout_; }
  void stop();

 private:
  void wait();

  Timer timer_;
  std::chrono::milliseconds timeout_;
  std::chrono::steady_clock::time_point deadline_;
  std::weak_ptr<void> owner_;
  std::function<bool()> expired_;
  bool stopped_ = false;
};

}  // namespace zv::service::httpd
