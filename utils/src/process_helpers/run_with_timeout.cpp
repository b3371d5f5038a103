#include "utils/src/process_helpers/run_with_timeout.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "utils/src/error_kinds.hpp"
#include "utils/src/log.hpp"
#include "utils/src/unique_fd.hpp"

namespace zv::utils::process_helpers {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "zv_utils::process_helpers";
constexpr Duration kMinPause = std::chrono::milliseconds(10);
constexpr Duration kPauseJitter = std::chrono::milliseconds(200);

SteadyClock::time_point deadline_after(SteadyClock::time_point start, Duration timeout) {
  if (timeout > SteadyClock::time_point::max() - start) {
    return SteadyClock::time_point::max();
  }
  return start + timeout;
}

// A fifth of the time the child has run so far, so that quick commands are noticed quickly and
// slow ones are not polled in a busy loop; never past the deadline (before the jitter).
Duration next_pause(Duration elapsed, Duration remaining) {
  Duration pause = elapsed / 5;
  if (pause <= kMinPause) {
    pause = kMinPause;
  }
  return std::min(pause, remaining);
}

// A descriptor that becomes readable when the child ends, so that the wait returns the moment
// it does instead of at the next poll; invalid where the kernel offers none (then the wait
// falls back to timed polls).
UniqueFd open_exit_descriptor(pid_t pid) {
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

// Waits until `exit_descriptor` says the child has ended or `remaining` has passed (rounded up
// to the next millisecond, so that the deadline has passed when it returns).
void wait_for_exit(const UniqueFd& exit_descriptor, Duration remaining) {
  const auto ms =
      std::chrono::ceil<std::chrono::milliseconds>(remaining) + std::chrono::milliseconds(1);
  pollfd watched{.fd = exit_descriptor.get(), .events = POLLIN, .revents = 0};
  // An interrupted wait only means one more round of the caller's loop.
  (void)::poll(&watched, 1, static_cast<int>(std::min<std::int64_t>(ms.count(), 60'000)));
}

}  // namespace

// Never waits for the killed child without limit: one that does not end at once is reaped in
// the background, and the caller gets its time-out now.
Result<ExitStatus> end_timed_out_child(ChildProcess& child) {
  if (auto killed = child.kill(); !killed) {
    log::error(kTarget, "Error killing child process: {}", killed.error().debug());
  }
  const std::optional<ExitStatus> ended = ZV_TRY(child.try_wait());
  if (!ended && !child.kill_and_reap_or_release()) {
    log::warn(kTarget, "Child process {} did not end after SIGKILL; it is reaped in the background",
              child.pid());
  }
  return fail(SubprocessTimeoutError{});
}

Result<ExitStatus> run_with_timeout(const Command& command, Duration timeout) {
  log::info(kTarget, "Running command: {}", command.debug());
  ChildProcess child = ZV_TRY(ChildProcess::spawn(command));
  const SteadyClock::time_point start = SteadyClock::now();
  const SteadyClock::time_point deadline = deadline_after(start, timeout);
  const UniqueFd exit_descriptor = open_exit_descriptor(child.pid());
  std::optional<ExitStatus> status = ZV_TRY(child.try_wait());
  while (!status) {
    const SteadyClock::time_point now = SteadyClock::now();
    if (now > deadline) {
      return end_timed_out_child(child);
    }
    if (exit_descriptor.valid()) {
      wait_for_exit(exit_descriptor, deadline - now);
    } else {
      std::this_thread::sleep_for(
          duration_jitter(next_pause(now - start, deadline - now), kPauseJitter));
    }
    status = ZV_TRY(child.try_wait());
  }
  return *status;
}

}  // namespace zv::utils::process_helpers
