#pragma once

#include <chrono>
#include <string>

#include "zanvilio/src/crash_report.hpp"

namespace zv::zanvilio {

// ErrorHandler: where the reports go and what they say about the service; fixed when
// registered.
struct ErrorHandler {
  std::string url;  // without a trailing slash
  std::string token;
  Attributes attributes;
};

// Chains a report to the process's fatal-error hook: the hook that was installed (by default
// the standard report on standard error) runs first, then one report is posted.
void register_error_handler(std::string url, std::string token, Attributes attributes);

// Builds and posts one report of the calling thread's stack; never fails. With
// DEBUG_ZANVILIO set, prints the compiler version, the payload and the outcome to standard
// output.
void submit(const ErrorHandler& handler);

// Time since the Unix epoch; a clock before the epoch stops the process.
std::chrono::nanoseconds get_timestamp();

}  // namespace zv::zanvilio
