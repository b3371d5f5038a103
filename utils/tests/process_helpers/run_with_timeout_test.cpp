/*
 * Runs real shell children through run_with_timeout and checks what it returns and what it leaves
 * behind. Exit codes and signals come back as ExitStatus, a timeout kills and reaps the child, and
 * failures to start come back as errors. Other tests cover redirected standard streams,
 * environment and working directory, descriptors and signal masks that must not leak into the
 * child, and separate runs from several threads. end_timed_out_child is also called directly on a
 * child that is already gone. Scripts write into a TempDir so their results can be read back from
 * files.
 */
#include "utils/src/process_helpers/run_with_timeout.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/src/temp_dir.hpp"
#include "utils/src/error_kinds.hpp"
#include "utils/src/log.hpp"

#include <gtest/gtest.h>

namespace zv::utils::process_helpers {
namespace {

using namespace std::chrono_literals;
using zv::testing::read_file;
using zv::testing::TempDir;
using SteadyClock = std::chrono::steady_clock;

// Wraps a script as sh -c so tests can use shell features such as $$ and redirections.
Command shell(std::string script) {
  return Command("sh").args({"-c", std::move(script)});
}

// Runs a shell script whose standard output goes to a file, and returns what it printed.
std::string output_of(Command command, const TempDir& dir) {
  // Output is appended to out.txt, so a second call on the same directory would add to the first
  // output; the environment test deletes the file in between.
  const auto out = dir / "out.txt";
  command.stdout_to(stdio::AppendToFile{out});
  const auto status = run_with_timeout(command, 10s);
  EXPECT_TRUE(status) << status.error().debug();
  EXPECT_TRUE(status && status->success()) << status->to_string();
  return read_file(out);
}

TEST(RunWithTimeout, ReturnsTheExitCodeOfAQuickChildAndLogsTheCommand) {
  zv::log::LogCapture capture;
  const auto status = run_with_timeout(shell("exit 3"), 10s);
  ASSERT_TRUE(status) << status.error().debug();
  EXPECT_EQ(status->code(), 3);
  EXPECT_FALSE(status->signal());
  EXPECT_FALSE(status->success());
  EXPECT_EQ(status->to_string(), "exit status: 3");
  // The command is logged in the same quoted form that Command::debug produces.
  EXPECT_TRUE(capture.contains(R"(Running command: "sh" "-c" "exit 3")"));

  EXPECT_TRUE(run_with_timeout(Command("true"), 10s)->success());
}

TEST(RunWithTimeout, KillsAndReapsAChildThatRunsPastTheTimeout) {
  TempDir dir;
  const auto pid_file = dir / "pid";
  const auto start = SteadyClock::now();
  // The script records its own pid and then exec replaces the shell with sleep under that same
  // pid, so the pid file names the process that must be killed.
  const auto status =
      run_with_timeout(shell("echo $$ > '" + pid_file.string() + "'; exec sleep 30"), 1s);
  const auto elapsed = SteadyClock::now() - start;

  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().is<SubprocessTimeoutError>());
  EXPECT_EQ(status.error().message(), "subprocess execution timed out");
  EXPECT_GE(elapsed, 1s);
  EXPECT_LT(elapsed, 1600ms);  // the last pause ends at the deadline, plus up to 200 ms jitter

  const pid_t pid = std::stoi(read_file(pid_file));
  // kill with signal 0 failing with ESRCH means the pid is neither running nor a zombie, so the
  // timeout path also reaped it.
  EXPECT_EQ(::kill(pid, 0), -1) << "the child is still there, running or as a zombie";
  EXPECT_EQ(errno, ESRCH);
}

TEST(RunWithTimeout, AChildThatCannotBeKilledAnyMoreIsLoggedAndItsPollErrorReturned) {
  auto child = ChildProcess::spawn(Command("sleep").args({"30"}));
  ASSERT_TRUE(child) << child.error().debug();
  // Someone else ends and reaps the child behind our back, so our kill finds nothing to kill.
  ASSERT_EQ(::kill(child->pid(), SIGKILL), 0);
  int wait_status = 0;
  ASSERT_EQ(::waitpid(child->pid(), &wait_status, 0), child->pid());
  // The capture starts after the manual reap, so only records written by end_timed_out_child are
  // inspected.
  zv::log::LogCapture capture;

  const auto status = end_timed_out_child(*child);

  ASSERT_FALSE(status);
  EXPECT_FALSE(status.error().is<SubprocessTimeoutError>()) << status.error().debug();
  EXPECT_NE(status.error().debug().find("No child processes"), std::string::npos)
      << status.error().debug();
  const auto records = capture.records();
  const auto logged = std::ranges::find_if(records, [](const zv::log::Record& record) {
    return record.message.starts_with("Error killing child process: ");
  });
  ASSERT_NE(logged, records.end());
  EXPECT_EQ(logged->level, zv::log::Level::Error);
  EXPECT_NE(logged->message.find("No such process"), std::string::npos) << logged->message;
}

TEST(RunWithTimeout, TellsDeathBySignalFromAnExitCode) {
  const auto status = run_with_timeout(shell("kill -KILL $$"), 10s);
  ASSERT_TRUE(status) << status.error().debug();
  EXPECT_FALSE(status->code());
  EXPECT_EQ(status->signal(), SIGKILL);
  EXPECT_FALSE(status->success());
  // A death by signal has no exit code, and to_string gives the signal number and its name, 9 for
  // SIGKILL.
  EXPECT_EQ(status->to_string(), "signal: 9 (SIGKILL)");
}

TEST(RunWithTimeout, FailsToStartWhatCannotBeRun) {
  TempDir dir;
  // Each case fails before the program runs: an absolute path that does not exist, a name not
  // found on PATH, a missing working directory, and a redirect file whose directory does not
  // exist. Every one surfaces as the ENOENT text.
  const Command cases[] = {
      Command("/nonexistent/zv-no-such-program"),
      Command("zv-no-such-program-in-path"),
      Command("true").current_dir(dir / "missing"),
      Command("true").stdout_to(stdio::AppendToFile{dir / "missing" / "out.txt"}),
  };
  for (const Command& command : cases) {
    const auto status = run_with_timeout(command, 10s);
    ASSERT_FALSE(status) << command.debug() << " ran: " << status->to_string();
    EXPECT_NE(status.error().message().find("No such file or directory"), std::string::npos)
        << status.error().message();
  }
}

TEST(RunWithTimeout, ChildReadsTheNullDeviceAndWritesWhereToldTo) {
  TempDir dir;
  // readlink on /proc/self/fd/0 shows where standard input points, and the child gets /dev/null
  // rather than the test's own stdin.
  EXPECT_EQ(output_of(shell("readlink /proc/self/fd/0"), dir), "/dev/null\n");

  const auto err = dir / "err.txt";
  // Two runs append to err.txt, which shows that AppendToFile adds rather than truncates; each run
  // writes its marker and then where its stdout points.
  for (int i = 0; i < 2; ++i) {
    const auto status = run_with_timeout(
        shell("echo to-stderr >&2; out=$(readlink /proc/$$/fd/1); echo \"$out\" >&2")
            .stdout_to(stdio::Null{})
            .stderr_to(stdio::AppendToFile{err}),
        10s);
    ASSERT_TRUE(status && status->success());
  }
  EXPECT_EQ(read_file(err), "to-stderr\n/dev/null\nto-stderr\n/dev/null\n");
}

TEST(RunWithTimeout, ChildGetsTheEnvironmentAndDirectoryItWasGiven) {
  TempDir dir;
  ::setenv("ZV_RUN_TEST_INHERITED", "yes", 1);
  ::setenv("ZV_RUN_TEST_REMOVED", "yes", 1);
  const std::string printed = output_of(
      shell("echo \"$ZV_RUN_TEST_INHERITED/$ZV_RUN_TEST_SET/${ZV_RUN_TEST_REMOVED:-unset}\"; pwd")
          .env("ZV_RUN_TEST_SET", "set")
          .env_remove("ZV_RUN_TEST_REMOVED")
          .current_dir(dir.path()),
      dir);
  ::unsetenv("ZV_RUN_TEST_INHERITED");
  ::unsetenv("ZV_RUN_TEST_REMOVED");
  // pwd prints the resolved path, so the expected text uses canonical in case the temporary
  // directory sits behind a symlink.
  EXPECT_EQ(printed, "yes/set/unset\n" + std::filesystem::canonical(dir.path()).string() + "\n");

  // output_of appends, so the first run's output is removed before out.txt is reused.
  std::filesystem::remove(dir / "out.txt");
  // After env_clear, env prints only the single variable set afterwards.
  EXPECT_EQ(output_of(Command("env").env_clear().env("ONLY", "1"), dir), "ONLY=1\n");
}

TEST(RunWithTimeout, ChildDoesNotInheritDescriptorsOrBlockedSignals) {
  TempDir dir;
  const int leaked = ::open(dir.path().c_str(), O_RDONLY);  // deliberately without O_CLOEXEC
  // A descriptor number of 3 or more lies past stdin, stdout and stderr, so the child's check
  // cannot mistake a standard stream for it.
  ASSERT_GE(leaked, 3);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigset_t previous;
  // Blocking SIGTERM here tests whether the child starts with an empty mask. If the mask were
  // inherited, the script's kill -TERM $$ would stay pending and the shell would exit 0.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &previous), 0);

  const auto fd_status = run_with_timeout(
      shell("test -e /proc/$$/fd/" + std::to_string(leaked) + " && exit 1; exit 0"), 10s);
  const auto signal_status = run_with_timeout(shell("kill -TERM $$; exit 0"), 10s);

  // The mask and the descriptor are restored before any assertion, because a failing ASSERT
  // returns early and would leave them in place for later tests.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::close(leaked);
  ASSERT_TRUE(fd_status && signal_status);
  EXPECT_TRUE(fd_status->success()) << "descriptor " << leaked << " reached the child";
  EXPECT_EQ(signal_status->signal(), SIGTERM);
}

TEST(RunWithTimeout, ThreadsRunChildrenSideBySide) {
  constexpr int kThreads = 6;
  // Every slot starts as a failure, so a thread that never writes its result is caught.
  std::vector<Result<ExitStatus>> results(kThreads, fail("not run"));
  {
    // The jthreads join when this inner scope ends, so all results are written before they are
    // read below.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&results, i] {
        results[i] = run_with_timeout(shell("sleep 0.2; exit " + std::to_string(i)), 10s);
      });
    }
  }
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_TRUE(results[i]) << results[i].error().debug();
    // Each child exits with its own index, so results that were mixed up between threads would
    // show the wrong code.
    EXPECT_EQ(results[i]->code(), i);
  }
}

}  // namespace
}  // namespace zv::utils::process_helpers
