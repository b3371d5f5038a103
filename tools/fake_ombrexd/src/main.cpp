// fake_ombrexd: the substitute query server as a program. Starts the server described on the
// command line, prints its URL, and serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <string_view>
#include <thread>
#include <vector>

#include "tools/fake_ombrexd/src/command_line.hpp"
#include "tools/fake_ombrexd/src/fake_server.hpp"
#include "utils/src/log.hpp"

namespace {

using zv::fake_ombrexd::CommandLine;
using zv::fake_ombrexd::Description;
using zv::fake_ombrexd::FakeServer;

int report(const zv::Error& error) {
  std::fprintf(stderr, "fake_ombrexd: %s\n", error.debug().c_str());
  return 1;
}

// Blocks the stop signals in every thread started from here on, so that one thread can wait
// for them with sigwait.
sigset_t block_stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

int serve(const CommandLine& line) {
  auto description = line.load_description();
  if (!description) {
    return report(description.error());
  }
  const sigset_t signals = block_stop_signals();
  auto server = FakeServer::start(std::move(*description), line.server);
  if (!server) {
    return report(server.error());
  }
  std::printf("fake_ombrexd listening on %s\n", (*server)->url().c_str());
  std::fflush(stdout);
  std::thread([&server, signals] {
    int signal = 0;
    sigwait(&signals, &signal);
    zv::log::info("fake_ombrexd::main", "Stopping on signal {}", signal);
    (*server)->stop();
  }).detach();
  const auto outcome = (*server)->wait();
  return outcome ? 0 : report(outcome.error());
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const auto line = CommandLine::parse(arguments);
  if (!line) {
    std::fprintf(stderr, "fake_ombrexd: %s\n\n%s", line.error().message().c_str(),
                 CommandLine::usage().data());
    return 2;
  }
  if (line->help) {
    std::printf("%s", CommandLine::usage().data());
    return 0;
  }
  if (line->print_description) {
    std::printf("%s", Description::demo_text().data());
    return 0;
  }
  auto filter = zv::log::Filter::parse(line->log_filter);
  if (!filter) {
    return report(filter.error());
  }
  zv::log::set_filter(*filter);
  return serve(*line);
}
