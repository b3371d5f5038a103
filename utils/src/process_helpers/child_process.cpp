/*
 * Starts child processes with posix_spawnp and owns them until they are reaped. SpawnPlan builds
 * everything in the parent beforehand: the file actions (stdin from the null device, output
 * redirections, closing inherited descriptors, the working directory), the signal attributes and
 * the argv/envp strings. A ChildProcess stores the exit status once waitpid reports it, or a flag
 * once its pid has gone to a background reaper thread. After either, kill and the waits leave the
 * pid alone. The destructor kills and reaps a child that is in neither state.
 */
#include "utils/src/process_helpers/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "utils/src/log.hpp"
#include "utils/src/os_error.hpp"
#include "utils/src/thread_guard.hpp"
#include "utils/src/unique_fd.hpp"

#include <fmt/format.h>

namespace zv::utils::process_helpers {
namespace {

constexpr std::string_view kTarget = "zv_utils::process_helpers";

// How long a killed child may take to end before a background reaper takes it over; SIGKILL
// normally ends a child within microseconds.
constexpr auto kKillGrace = std::chrono::milliseconds(100);
// The interval between non-blocking waits during the 100 ms grace period, which gives about twenty
// polls before the hand-off.
constexpr auto kKillPoll = std::chrono::milliseconds(5);

// Waits for `pid` on a thread of its own, so that a child that outlives SIGKILL blocks nobody
// and still does not stay a zombie once it ends.
void reap_in_background(pid_t pid) {
  // The thread captures only the pid. If it cannot start, the child remains a zombie, and that is
  // only logged.
  auto reaper = spawn_guarded_thread("child reaper", [pid] {
    int wait_status = 0;
    // Retries only when a signal interrupts the wait; the child's end or any other failure
    // finishes the thread.
    while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
  });
  if (!reaper) {
    log::warn(kTarget, "Child process {} stays a zombie until this process ends: {}", pid,
              reaper.error().debug());
  }
}

// SpawnPlan holds what posix_spawn needs, built in the parent beforehand: the child may run
// only async-signal-safe steps between fork and exec.
class SpawnPlan {
 public:
  SpawnPlan() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;
  ~SpawnPlan() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }

  // Each step stops at the first failure. The child applies the file actions in the order they are
  // added, so the dup2 redirections happen before closefrom closes everything above stderr,
  // including the duplicated sources.
  Result<void> prepare(const Command& command) {
    ZV_TRY(redirect(STDIN_FILENO, "/dev/null", O_RDONLY));
    ZV_TRY(apply_stdio(STDOUT_FILENO, command.stdout_target()));
    ZV_TRY(apply_stdio(STDERR_FILENO, command.stderr_target()));
    // Sockets and database files this process opened without close-on-exec stay ours.
    ZV_TRY(check(posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1),
                 "closing inherited descriptors"));
    if (const auto& directory = command.working_directory()) {
      ZV_TRY(check(posix_spawn_file_actions_addchdir_np(&actions_, directory->c_str()),
                   "changing directory"));
    }
    ZV_TRY(reset_signals());
    arguments_.push_back(command.program());
    arguments_.insert(arguments_.end(), command.arguments().begin(), command.arguments().end());
    environment_ = command.environment_entries();
    return {};
  }

  Result<pid_t> spawn(const Command& command) {
    // The pointers point into the arguments_ and environment_ members, so prepare must already
    // have filled them and the plan must outlive the call.
    std::vector<char*> argv = pointers(arguments_);
    std::vector<char*> envp = pointers(environment_);
    pid_t pid = -1;
    // posix_spawnp returns an error number instead of setting errno, so rc is handed to os_error.
    const int rc = posix_spawnp(&pid, command.program().c_str(), &actions_, &attributes_,
                                argv.data(), envp.data());
    if (rc != 0) {
      return fail(os_error(fmt::format("failed to start {}", command.debug()), rc));
    }
    return pid;
  }

 private:
  static Result<void> check(int rc, std::string_view what) {
    if (rc != 0) {
      return fail(os_error(fmt::format("preparing the child process: {}", what), rc));
    }
    return {};
  }

  static std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (std::string& text : texts) {
      out.push_back(text.data());
    }
    out.push_back(nullptr);
    return out;
  }

  // The file is opened here, in the parent, so that a failure names the file; the child only
  // duplicates the descriptor onto `target`.
  Result<void> redirect(int target, const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0640);
    if (fd < 0) {
      return fail(os_error(fmt::format("opening {} for a child process", path.string())));
    }
    // UniqueFd keeps the parent's copy open until the plan is destroyed, which happens after
    // posix_spawnp has duplicated it in the child.
    open_files_.emplace_back(fd);
    return check(posix_spawn_file_actions_adddup2(&actions_, fd, target), "redirecting output");
  }

  Result<void> apply_stdio(int target, const Stdio& stdio) {
    if (std::holds_alternative<stdio::Null>(stdio)) {
      return redirect(target, "/dev/null", O_WRONLY);
    }
    if (const auto* file = std::get_if<stdio::AppendToFile>(&stdio)) {
      return redirect(target, file->path, O_WRONLY | O_APPEND | O_CREAT);
    }
    // Inherit adds no action, so the child keeps this process's descriptor.
    return {};
  }

  // The child starts with no blocked signals and default handlers, whatever this process's
  // signal-handling thread has set up for itself.
  Result<void> reset_signals() {
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    ZV_TRY(check(posix_spawnattr_setsigmask(&attributes_, &none), "signal mask"));
    ZV_TRY(check(posix_spawnattr_setsigdefault(&attributes_, &all), "signal handlers"));
    return check(
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
        "spawn flags");
  }

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
  std::vector<UniqueFd> open_files_;
  std::vector<std::string> arguments_;
  std::vector<std::string> environment_;
};

}  // namespace

Result<ChildProcess> ChildProcess::spawn(const Command& command) {
  ZV_TRY(command.validate());
  SpawnPlan plan;
  ZV_TRY(plan.prepare(command));
  // The plan, and with it the parent's copies of the redirected files, is destroyed on return; the
  // child holds its own duplicates.
  return ChildProcess(ZV_TRY(plan.spawn(command)));
}

// The moved-from object is left with pid -1 and no hand-off, so its destructor does nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(std::move(other.status_)),
      handed_to_reaper_(std::exchange(other.handed_to_reaper_, false)) {}

ChildProcess::~ChildProcess() {
  // Only a started child that is neither reaped nor handed to the reaper is killed here.
  if (pid_ > 0 && !status_ && !handed_to_reaper_) {
    (void)kill_and_reap_or_release();
  }
}

std::optional<ExitStatus> ChildProcess::kill_and_reap_or_release() {
  (void)kill();
  const auto deadline = std::chrono::steady_clock::now() + kKillGrace;
  for (;;) {
    auto status = try_wait();
    // A reaped child returns its status. A wait error or the passed deadline leaves the loop, and
    // the pid then goes to the reaper rather than staying unreaped.
    if (status && *status) {
      return *status;
    }
    if (!status || std::chrono::steady_clock::now() >= deadline) {
      break;
    }
    std::this_thread::sleep_for(kKillPoll);
  }
  hand_to_reaper();
  return std::nullopt;
}

void ChildProcess::hand_to_reaper() {
  if (pid_ > 0 && !status_ && !handed_to_reaper_) {
    // The flag is set before the thread starts, so later waits and kills on this object leave the
    // pid alone even if the thread could not be started.
    handed_to_reaper_ = true;
    reap_in_background(pid_);
  }
}

Result<std::optional<ExitStatus>> ChildProcess::wait_with(int options) {
  if (status_) {
    // Once the child is reaped, the stored status is returned again, because waiting on the pid a
    // second time would fail or reach a reused pid.
    return status_;
  }
  if (handed_to_reaper_) {
    return fail(fmt::format("child process {} is left to the background reaper", pid_));
  }
  int wait_status = 0;
  pid_t rc = 0;
  do {
    rc = ::waitpid(pid_, &wait_status, options);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    return fail(os_error(fmt::format("waiting for child process {}", pid_)));
  }
  if (rc == 0) {
    return std::nullopt;
  }
  status_ = ExitStatus::from_wait_status(wait_status);
  return status_;
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
  return wait_with(WNOHANG);
}

Result<ExitStatus> ChildProcess::wait() {
  const std::optional<ExitStatus> status = ZV_TRY(wait_with(0));
  // With options 0, waitpid never returns 0 for this child, so status holds a value here.
  return *status;
}

Result<void> ChildProcess::kill() {
  // After reaping, the pid may belong to another process; after a hand-off, the reaper owns it.
  if (status_ || handed_to_reaper_) {
    return {};
  }
  if (::kill(pid_, SIGKILL) != 0) {
    return fail(os_error(fmt::format("killing child process {}", pid_)));
  }
  return {};
}

}  // namespace zv::utils::process_helpers
