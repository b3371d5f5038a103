#pragma once

#include <memory>
#include <optional>
#include <string>

#include "daemon/src/shutdown_manager.hpp"

// Turning SIGTERM, SIGQUIT and SIGINT into the shutdown sequence. The signals are blocked and
// taken by one thread with sigwait, so no work happens in signal-handler context.
namespace zv::daemon {

// Blocks the three termination signals in the calling thread; threads it starts afterwards
// inherit the mask. Programs call this first in main, before any thread exists.
// Failure is fatal ("Unable to register signals").
void block_shutdown_signals();

// Starts the detached signal thread. The first termination signal starts `shutdown` on a
// thread of its own and then ends the process with status 0; any further one is logged and
// given its default action. Threads that were started before the signals were blocked have
// their copies forwarded to the signal thread.
void spawn_signal_thread(std::shared_ptr<ShutdownManager> manager);

// "SIGTERM" for SIGTERM; absent for a number that names no signal.
std::optional<std::string> signal_name(int signal_number);

}  // namespace zv::daemon
