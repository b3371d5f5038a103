#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "utils/src/error.hpp"

// The top-level guard of every thread the service starts. An exception that escapes a thread's
// body would otherwise end the process through std::terminate without a word; the guard turns
// it into fatal(), so the "fatal:" line is written and the crash report posted when one is
// configured. The terminate handler does the same for whatever still reaches std::terminate.
namespace zv::utils {

// Turns the exception being handled into fatal("The <name> thread failed: <text>").
[[noreturn]] void fail_thread(std::string_view name);

// In test runs of the program (ZANVIL_SERVICE_TESTING set), throws when
// ZANVIL_SERVICE_TESTING_THREAD_FAULT names this thread, so that tests can watch a real thread of
// the program fail. Read once per process.
void inject_thread_fault(std::string_view name);

// In test runs of the program, true when ZANVIL_SERVICE_TESTING_THREAD_START_FAILURE names this
// thread: it is then not created, as if the system had no thread left to give.
bool refuse_thread_start_for_testing(std::string_view name);

// Runs `body` as the whole of the thread `name`; an exception escaping it is fatal.
template <class F>
void run_guarded(std::string_view name, F& body) noexcept {
  try {
    inject_thread_fault(name);
    body();
  } catch (...) {
    fail_thread(name);
  }
}

// The error of a thread that could not be created: "Unable to start the <name> thread: ...".
Error thread_start_error(std::string_view name, const std::system_error& error);

// Starts `body` on a new thread under the guard. The thread is returned to be joined or
// detached; failure to create it is an error naming the thread.
template <class F>
Result<std::thread> start_guarded_thread(std::string name, F&& body) {
  if (refuse_thread_start_for_testing(name)) {
    return fail(thread_start_error(
        name, std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again))));
  }
  try {
    return std::thread([name, body = std::forward<F>(body)]() mutable { run_guarded(name, body); });
  } catch (const std::system_error& error) {
    return fail(thread_start_error(name, error));
  }
}

// As start_guarded_thread, for a thread that runs detached until the process ends.
template <class F>
Result<void> spawn_guarded_thread(std::string name, F&& body) {
  std::thread thread = ZV_TRY(start_guarded_thread(std::move(name), std::forward<F>(body)));
  thread.detach();
  return {};
}

// Makes std::terminate report through fatal(): "terminate called after an uncaught exception:
// <text>" or "terminate called without an active exception". Installed once at start-up.
void install_terminate_handler();

}  // namespace zv::utils
