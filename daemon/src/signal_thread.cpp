#include "daemon/src/signal_thread.hpp"

#include <pthread.h>
#include <signal.h>
#include <string.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <utility>

#include "utils/src/error.hpp"
#include "utils/src/log.hpp"
#include "utils/src/thread_guard.hpp"

namespace zv::daemon {
namespace {

constexpr std::string_view kTarget = "zv_daemon::shutdown_manager";
constexpr int kShutdownSignals[] = {SIGTERM, SIGQUIT, SIGINT};

// The signal thread, for the forwarding handler; written before the handler is installed.
std::atomic<pthread_t> signal_thread_id{};

sigset_t shutdown_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : kShutdownSignals) {
    sigaddset(&set, signal_number);
  }
  return set;
}

// Runs in a thread that does not block the signals (one started before they were blocked):
// hands the signal to the signal thread, where it is pending until sigwait takes it.
void forward_to_signal_thread(int signal_number) {
  const int saved_errno = errno;
  pthread_kill(signal_thread_id.load(), signal_number);
  errno = saved_errno;
}

void install_forwarding_handlers(pthread_t signal_thread) {
  signal_thread_id.store(signal_thread);
  struct sigaction action {};
  action.sa_handler = forward_to_signal_thread;
  action.sa_mask = shutdown_signal_set();
  action.sa_flags = SA_RESTART;
  for (const int signal_number : kShutdownSignals) {
    if (sigaction(signal_number, &action, nullptr) != 0) {
      fatal("Unable to register signals");
    }
  }
}

// Static destructors would race with the detached threads that are still running, so the
// process ends without them, once the log output is written out.
[[noreturn]] void end_process(int status) {
  log::flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

// Restores the default action of `signal_number` and lets it happen to this thread.
[[noreturn]] void delegate_to_default_action(int signal_number) {
  log::flush();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  pthread_kill(pthread_self(), signal_number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  // Only reached if the default action does not end the process.
  end_process(128 + signal_number);
}

void begin_shutdown(int signal_number, const std::shared_ptr<ShutdownManager>& manager) {
  const std::string name = signal_name(signal_number).value_or(std::to_string(signal_number));
  log::info(kTarget, "Received signal {}. Beginning service shutdown", name);
  const auto shut_down = [manager] {
    shutdown(manager);
    end_process(0);
  };
  if (auto started = utils::spawn_guarded_thread("shutdown", shut_down); !started) {
    // The stop must happen all the same; a further signal then waits for it to finish.
    log::error(kTarget, "{}; shutting down on the signal thread", started.error().debug());
    shut_down();
  }
}

[[noreturn]] void signal_loop(const std::shared_ptr<ShutdownManager>& manager) {
  const sigset_t set = shutdown_signal_set();
  bool shutdown_started = false;
  while (true) {
    int signal_number = 0;
    if (sigwait(&set, &signal_number) != 0) {
      fatal("Unable to register signals");
    }
    if (!shutdown_started) {
      shutdown_started = true;
      begin_shutdown(signal_number, manager);
      continue;
    }
    log::warn(kTarget,
              "Received signal {} while service shutdown was in progress.  Delegating to default "
              "handler",
              signal_name(signal_number).value_or("UNKNOWN"));
    delegate_to_default_action(signal_number);
  }
}

}  // namespace

void block_shutdown_signals() {
  const sigset_t set = shutdown_signal_set();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) {
    fatal("Unable to register signals");
  }
}

void spawn_signal_thread(std::shared_ptr<ShutdownManager> manager) {
  block_shutdown_signals();
  auto thread = utils::start_guarded_thread(
      "shutdown signal", [manager = std::move(manager)] { signal_loop(manager); });
  if (!thread) {
    log::error(kTarget, "{}", thread.error().debug());
    fatal("Unable to register signals");
  }
  install_forwarding_handlers(thread->native_handle());
  thread->detach();
}

std::optional<std::string> signal_name(int signal_number) {
  const char* abbreviation = sigabbrev_np(signal_number);
  if (abbreviation == nullptr) {
    return std::nullopt;
  }
  return std::string("SIG") + abbreviation;
}

}  // namespace zv::daemon
