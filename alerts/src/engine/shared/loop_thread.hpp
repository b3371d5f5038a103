#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "alerts/src/alert_errors.hpp"
#include "utils/src/error.hpp"
#include "utils/src/thread_guard.hpp"

#include <fmt/format.h>

namespace zanvil::alerts {

// Starts the detached thread of one of the engine's loops under the thread guard (an exception
// escaping it is fatal); a thread that cannot be created fails start-up with StartupError "the
// <name> thread could not be started".
template <class F>
zv::Result<void> spawn_loop_thread(std::string_view name, F&& body) {
  auto started = zv::utils::spawn_guarded_thread(std::string(name), std::forward<F>(body));
  if (!started) {
    return zv::fail(std::move(started).error().context(
        alert_errors::StartupError{fmt::format("the {} thread could not be started", name)}));
  }
  return {};
}

}  // namespace zanvil::alerts
