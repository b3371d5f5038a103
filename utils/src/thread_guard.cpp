#include "utils/src/thread_guard.hpp"

#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

namespace zv::utils {
namespace {

constexpr const char* kTestingVariable = "ZANVIL_SERVICE_TESTING";
constexpr const char* kThreadFaultVariable = "ZANVIL_SERVICE_TESTING_THREAD_FAULT";
constexpr const char* kStartFailureVariable = "ZANVIL_SERVICE_TESTING_THREAD_START_FAILURE";

// The text of the exception being handled, or nothing when there is none.
std::optional<std::string> current_exception_text() {
  const std::exception_ptr current = std::current_exception();
  if (!current) {
    return std::nullopt;
  }
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("an exception that is not a std::exception");
  }
}

// The thread a test switch names, when the program runs for tests.
std::optional<std::string> named_for_testing(const char* variable) {
  const char* name = std::getenv(variable);
  if (std::getenv(kTestingVariable) == nullptr || name == nullptr) {
    return std::nullopt;
  }
  return std::string(name);
}

// Read once: the environment must not be read while other threads may change it.
const std::optional<std::string>& faulty_thread() {
  static const std::optional<std::string> name = named_for_testing(kThreadFaultVariable);
  return name;
}

const std::optional<std::string>& unstartable_thread() {
  static const std::optional<std::string> name = named_for_testing(kStartFailureVariable);
  return name;
}

[[noreturn]] void fatal_on_terminate() {
  // A report that itself ends in std::terminate must not start over.
  thread_local bool reporting = false;
  if (reporting) {
    std::abort();
  }
  reporting = true;
  const auto text = current_exception_text();
  fatal(text ? "terminate called after an uncaught exception: " + *text
             : std::string("terminate called without an active exception"));
}

}  // namespace

void fail_thread(std::string_view name) {
  fatal(fmt::format("The {} thread failed: {}", name,
                    current_exception_text().value_or("no exception")));
}

void inject_thread_fault(std::string_view name) {
  if (faulty_thread() == name) {
    throw std::runtime_error(fmt::format("fault injected into the {} thread", name));
  }
}

bool refuse_thread_start_for_testing(std::string_view name) {
  return unstartable_thread() == name;
}

Error thread_start_error(std::string_view name, const std::system_error& error) {
  return Error(fmt::format("Unable to start the {} thread: {}", name, error.what()));
}

void install_terminate_handler() {
  std::set_terminate(fatal_on_terminate);
}

}  // namespace zv::utils
