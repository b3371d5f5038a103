#pragma once

#include <memory>

#include "utils/src/error.hpp"

// Saving the session cache, so that the next start of the service finds its logins again.
namespace zv::service {

class ServiceCore;

// Starts the detached thread that saves the session cache every "write_interval" plus up to
// "write_jitter". Failed writes are logged and retried at the next interval. The thread ends
// once the service is gone, which in a running service is the end of the process. An error when
// the thread cannot be created.
Result<void> spawn_session_cache_writer_thread(const std::shared_ptr<const ServiceCore>& service);

}  // namespace zv::service
