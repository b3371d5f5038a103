#pragma once

#include <functional>

#include "utils/src/time_helpers.hpp"

namespace zanvil::alerts {

// EpochClock: where a step that stamps a time reads the wall clock, as seconds since the
// epoch. The running program reads zv::utils::get_time; tests pass readings of their own. A
// clock is handed down rather than read directly so that tests control every reading, while
// each reading stays at the step that stamps it (clients see those values).
using EpochClock = std::function<double()>;

// The wall clock of the running program.
inline EpochClock system_epoch_clock() {
  return [] { return zv::utils::get_time(); };
}

}  // namespace zanvil::alerts
