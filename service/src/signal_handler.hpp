#pragma once

#include <memory>

#include "service/src/service.hpp"

// The reload signal: SIGHUP reads the configuration file again and applies its log filter and
// its cluster membership; nothing else of the running service changes.
namespace zv::service {

// Blocks SIGHUP in the calling thread; threads it starts afterwards inherit the mask. Programs
// call this first in main, before any thread exists, so that only the handler thread takes
// the signal. Failure is fatal ("Unable to register signals").
void block_reload_signal();

// Starts the detached SIGHUP handler thread.
void spawn_sighup_thread(std::shared_ptr<ServiceCore> service);

// One reload, as the handler thread runs it for each SIGHUP.
void reload_configuration(ServiceCore& service);

}  // namespace zv::service
