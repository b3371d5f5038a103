/*
 * Checks the guarded-thread helpers. A body that returns ends its thread quietly, and
 * thread_start_error describes a thread that could not be started. An escaping exception or
 * std::terminate ends the process with a fatal message, which also reaches the hook installed by
 * set_fatal_hook. Death tests also cover fault injection, which fires only when
 * ZANVIL_SERVICE_TESTING is set and ZANVIL_SERVICE_TESTING_THREAD_FAULT names the thread.
 */
#include "utils/src/thread_guard.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "testsupport/src/scoped_env.hpp"
#include "utils/src/fatal_hook.hpp"

#include <gtest/gtest.h>

namespace zv::utils {
namespace {

[[noreturn]] void throw_logic_error() {
  throw std::logic_error("the books do not balance");
}

// A throw out of a noexcept function calls std::terminate while the exception is still in flight,
// which lets the terminate test check that the exception's text is reported.
void call_without_exceptions() noexcept {
  throw_logic_error();
}

TEST(ThreadGuard, ABodyThatReturnsEndsItsThreadQuietly) {
  bool ran = false;
  auto thread = start_guarded_thread("quiet", [&ran] { ran = true; });
  ASSERT_TRUE(thread) << thread.error().debug();
  thread->join();
  EXPECT_TRUE(ran);
}

TEST(ThreadGuard, AThreadThatCannotBeCreatedIsAnErrorNamingIt) {
  // A system_error built from EAGAIN supplies a what() text to compare against; no thread is
  // actually started.
  const std::system_error cause(std::make_error_code(std::errc::resource_unavailable_try_again));
  EXPECT_EQ(thread_start_error("alert evaluation", cause).message(),
            "Unable to start the alert evaluation thread: " + std::string(cause.what()));
}

TEST(ThreadGuardDeathTest, AnExceptionEscapingAThreadIsFatalWithItsText) {
  struct Case {
    const char* name;
    // A plain function pointer, so the captureless lambdas convert to it and can run inside the
    // death test's child process.
    void (*body)();
    const char* expected;
  };
  const Case cases[] = {
      {"std", [] { throw std::runtime_error("disk on fire"); },
       "fatal: The worker thread failed: disk on fire"},
      {"foreign", [] { throw 42; },
       "fatal: The worker thread failed: an exception that is not a std::exception"},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH(
        {
          auto thread = start_guarded_thread("worker", c.body);
          thread->join();
        },
        c.expected)
        << c.name;
  }
}

TEST(ThreadGuardDeathTest, TheFatalHookSeesTheThreadsFailure) {
  EXPECT_DEATH(
      {
        set_fatal_hook([](std::string_view message) {
          // The message is printed between angle brackets so the death test sees exactly what the
          // hook received.
          std::fprintf(stderr, "hook saw <%.*s>\n", static_cast<int>(message.size()),
                       message.data());
        });
        (void)spawn_guarded_thread("retention", [] { throw std::runtime_error("gone"); });
        std::this_thread::sleep_for(std::chrono::seconds(30));
      },
      "hook saw <The retention thread failed: gone>");
}

TEST(ThreadGuardDeathTest, TerminateIsReportedAsFatal) {
  EXPECT_DEATH(
      {
        install_terminate_handler();
        std::terminate();
      },
      "fatal: terminate called without an active exception");
  // Here terminate is reached with an exception in flight, so the handler adds that exception's
  // what() text.
  EXPECT_DEATH(
      {
        install_terminate_handler();
        call_without_exceptions();
      },
      "fatal: terminate called after an uncaught exception: the books do not balance");
}

TEST(ThreadGuardDeathTest, TestRunsCanInjectAFaultIntoANamedThread) {
  // A fresh process, so that the fault variable is read after it is set.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const zv::testing::ScopedEnv testing("ZANVIL_SERVICE_TESTING", "1");
  const zv::testing::ScopedEnv fault("ZANVIL_SERVICE_TESTING_THREAD_FAULT", "retention");
  // The metrics thread runs and joins unharmed, so only the thread named in the fault variable
  // fails.
  EXPECT_DEATH(
      {
        auto other = start_guarded_thread("metrics", [] {});
        other->join();
        auto named = start_guarded_thread("retention", [] {});
        named->join();
      },
      "fatal: The retention thread failed: fault injected into the retention thread");
}

TEST(ThreadGuard, WithoutTheTestingSwitchNoFaultIsInjected) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const zv::testing::ScopedEnv fault("ZANVIL_SERVICE_TESTING_THREAD_FAULT", "retention");
  // The switch is unset inside the death-test child, leaving the parent's environment untouched;
  // exiting with 0 shows that the retention thread ran without a fault.
  EXPECT_EXIT(
      {
        ::unsetenv("ZANVIL_SERVICE_TESTING");
        auto named = start_guarded_thread("retention", [] {});
        named->join();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zv::utils
