// zanvil-alerts: the alerting service. It takes no arguments; see the README for the
// configuration file and the environment.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "alerts/src/server.hpp"
#include "daemon/src/signal_thread.hpp"
#include "service/src/signal_handler.hpp"
#include "utils/src/error.hpp"
#include "utils/src/log.hpp"

namespace {

// Prints a failed start-up: the error, then each further message of its chain.
void print_error(const zv::Error& error) {
  const auto chain = error.chain();
  std::string text = "error: " + chain.front() + "\n";
  for (auto it = chain.begin() + 1; it != chain.end(); ++it) {
    text += "caused by: " + *it + "\n";
  }
  if (std::fputs(text.c_str(), stderr) < 0 || std::fflush(stderr) != 0) {
    zv::fatal("Error writing to stderr");
  }
}

}  // namespace

int main() {
  // Before any thread exists, so that every thread inherits the blocked termination signals
  // and only the signal thread receives them.
  zv::daemon::block_shutdown_signals();
  zv::service::block_reload_signal();
  const auto result = zanvil::alerts::run();
  if (!result) {
    print_error(result.error());
    // A failed start-up is a failure to the service manager. Threads started before the
    // failure still run: the process ends without the static destructors, which would race
    // with them.
    zv::log::flush();
    std::fflush(nullptr);
    std::_Exit(1);
  }
  return 0;
}
