/*
 * Reloads the configuration on SIGHUP. The signal is kept blocked so it stays pending, and a
 * guarded thread takes each one with sigwait and calls reload_configuration. The signal must be
 * blocked before that thread starts, as spawn_sighup_thread does, because sigwait only takes
 * blocked signals. A reload stops at a parse or validation error and leaves the running state
 * unchanged. A logger error is only logged, and the cluster configuration is still applied.
 */
#include "service/src/signal_handler.hpp"

#include <pthread.h>
#include <signal.h>

#include "daemon/src/logger.hpp"
#include "service/src/coordination/reload_cluster_config.hpp"
#include "utils/src/log.hpp"
#include "utils/src/thread_guard.hpp"

namespace zv::service {
namespace {

constexpr std::string_view kTarget = "zv_service::signal_handler";

sigset_t reload_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  return set;
}

[[noreturn]] void handle_reload_signals(const std::shared_ptr<ServiceCore>& service) {
  const sigset_t set = reload_signal_set();
  log::info(kTarget, "Registered SIGHUP handler");
  while (true) {
    int signal_number = 0;
    // Any sigwait failure is fatal, so this thread never returns.
    if (sigwait(&set, &signal_number) != 0) {
      fatal("Unable to register signals");
    }
    log::info(kTarget, "Got signal {}, reloading configuration", signal_number);
    reload_configuration(*service);
  }
}

}  // namespace

void block_reload_signal() {
  const sigset_t set = reload_signal_set();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) {
    fatal("Unable to register signals");
  }
}

void spawn_sighup_thread(std::shared_ptr<ServiceCore> service) {
  block_reload_signal();
  // The thread holds its own shared_ptr, so the ServiceCore outlives every reload it runs.
  auto started = utils::spawn_guarded_thread(
      "SIGHUP handler", [service = std::move(service)] { handle_reload_signals(service); });
  if (!started) {
    log::error(kTarget, "{}", started.error().debug());
    fatal("Unable to register signals");
  }
}

void reload_configuration(ServiceCore& service) {
  auto config = service.reload_framework_config();
  if (!config) {
    log::error(kTarget, "Couldn't parse configuration when reloading cluster config: {}",
               config.error().debug());
    return;
  }
  if (auto valid = config->validate(); !valid) {
    log::error(kTarget, "Config validation error when reloading cluster: {}",
               valid.error().debug());
    return;
  }
  if (auto reloaded = daemon::reload_logger(config->logging); !reloaded) {
    log::error(kTarget, "Failed to reload logger: err={}", reloaded.error().debug());
  }
  reload_cluster_config(service, *config);
}

}  // namespace zv::service
