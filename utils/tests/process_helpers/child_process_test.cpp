/*
 * Exercises how ChildProcess owns a spawned sleep. Handing it to the reaper returns at once and
 * leaves the object owning nothing. kill_and_reap_or_release ends the child with SIGKILL and reaps
 * it, and dropping the object also ends and reaps it. Each test judges the outcome with reaped,
 * which only turns true once kill reports the pid gone.
 */
#include "utils/src/process_helpers/child_process.hpp"

#include <signal.h>

#include <cerrno>
#include <chrono>

#include "testsupport/src/wait_until.hpp"

#include <gtest/gtest.h>

namespace zv::utils::process_helpers {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// True once `pid` is gone for good: a zombie still answers kill(pid, 0).
bool reaped(pid_t pid) {
  return ::kill(pid, 0) == -1 && errno == ESRCH;
}

TEST(ChildProcess, HandedToTheReaperIsReapedWhenItEndsWithoutBlockingTheCaller) {
  auto child = ChildProcess::spawn(Command("sleep").args({"0.5"}));
  ASSERT_TRUE(child) << child.error().debug();
  const pid_t pid = child->pid();

  const auto start = SteadyClock::now();
  child->hand_to_reaper();
  // The 100 ms bound shows that hand_to_reaper does not wait for the half-second sleep to finish.
  EXPECT_LT(SteadyClock::now() - start, 100ms);
  EXPECT_FALSE(reaped(pid)) << "still running after the hand-off";
  EXPECT_FALSE(child->wait()) << "the object no longer owns the child";
  EXPECT_TRUE(child->kill()) << "killing a handed-off child does nothing";

  // The child ends after 0.5 s, and the 10 s limit gives the reaper room to collect it on a slow
  // machine.
  EXPECT_TRUE(zv::testing::wait_until([&] { return reaped(pid); }, 10s));
}

TEST(ChildProcess, KillAndReapEndsARunningChildAndReturnsItsSignal) {
  auto child = ChildProcess::spawn(Command("sleep").args({"30"}));
  ASSERT_TRUE(child) << child.error().debug();
  const pid_t pid = child->pid();

  const auto status = child->kill_and_reap_or_release();

  ASSERT_TRUE(status) << "SIGKILL ends a sleeping child within the grace period";
  EXPECT_EQ(status->signal(), SIGKILL);
  EXPECT_TRUE(reaped(pid));
}

TEST(ChildProcess, DroppingARunningChildEndsAndReapsIt) {
  pid_t pid = -1;
  {
    auto child = ChildProcess::spawn(Command("sleep").args({"30"}));
    ASSERT_TRUE(child) << child.error().debug();
    pid = child->pid();
  }
  // The check polls rather than asserting at once, which allows the reap to complete after the
  // closing brace.
  EXPECT_TRUE(zv::testing::wait_until([&] { return reaped(pid); }, 10s));
}

}  // namespace
}  // namespace zv::utils::process_helpers
