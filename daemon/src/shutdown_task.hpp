#pragma once

#include <functional>

namespace zv::daemon {

// ShutdownTask is one component's shutdown work: the signal callback tells it to stop, the
// wait callback blocks until it has stopped. Either may be empty; each runs at most once.
struct ShutdownTask {
  std::move_only_function<void()> signal_callback;
  std::move_only_function<void()> wait_callback;
};

}  // namespace zv::daemon
