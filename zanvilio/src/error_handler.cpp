/*
 * Posts a JSON crash report after a fatal error. register_error_handler chains onto the fatal hook
 * already installed, so that hook or the default report runs first and submit runs second. submit
 * captures the stack, builds the report with a fresh UUID and a timestamp in whole seconds, and
 * posts it in one HTTP request. When DEBUG_ZANVILIO is set, it traces each step to standard
 * output.
 */
#include "zanvilio/src/error_handler.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "client/src/http_client.hpp"
#include "utils/src/error.hpp"
#include "utils/src/fatal_hook.hpp"
#include "utils/src/uuid.hpp"

#include <fmt/format.h>

namespace zv::zanvilio {
namespace {

constexpr std::string_view kDebugVariable = "DEBUG_ZANVILIO";
const std::pair<std::string, std::string> kJsonContentType = {"Content-Type", "application/json"};

bool debugging() {
  // Only the variable's presence counts: any value, even an empty one, turns tracing on.
  return std::getenv(std::string(kDebugVariable).c_str()) != nullptr;
}

void debug_print(const std::string& line) {
  if (debugging()) {
    std::fputs((line + "\n").c_str(), stdout);
    // Flushed after each line so nothing stays buffered if the process stops right after.
    std::fflush(stdout);
  }
}

std::string describe(const Result<client::RawResponse>& result) {
  if (!result) {
    return fmt::format("Err({})", result.error().debug());
  }
  return fmt::format("Ok(Response {{ status: {}, body: {:?} }})", result->status, result->body);
}

}  // namespace

std::chrono::nanoseconds get_timestamp() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) {
    std::fputs("The system clock is before the Unix epoch\n", stderr);
    std::abort();
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch);
}

void submit(const ErrorHandler& handler) {
  const std::vector<StackFrame> stack = capture_stack();
  debug_print(fmt::format("{:?}", lang_version()));
  // Truncated to whole seconds since the epoch, so 1700000000.9 s gives 1700000000.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(get_timestamp()).count();
  const std::string payload =
      build_crash_report(handler.attributes, stack, utils::uuid::uuid_string(), seconds).dump();
  debug_print("Payload: " + payload);
  const std::string url = handler.url + "/api/post?format=json&token=" + handler.token;
  // Creating the client and sending each yield a Result. The outcome is only traced, so neither a
  // failure nor an error status changes what submit does next.
  Result<client::RawResponse> result = [&]() -> Result<client::RawResponse> {
    const auto http = ZV_TRY(client::HttpClient::create());
    return http->send({.method = client::HttpMethod::Post,
                       .url = url,
                       .headers = std::span(&kJsonContentType, 1),
                       .body = payload});
  }();
  debug_print("Response: " + describe(result));
}

void register_error_handler(std::string url, std::string token, Attributes attributes) {
  ErrorHandler handler{std::move(url), std::move(token), std::move(attributes)};
  // set_fatal_hook hands back the hook it replaces. The empty hook put in here lasts only until
  // the next call installs the chain.
  FatalHook previous = set_fatal_hook({});
  set_fatal_hook(
      [previous = std::move(previous), handler = std::move(handler)](std::string_view message) {
        if (previous) {
          previous(message);
        } else {
          default_fatal_report(message);
        }
        submit(handler);
      });
}

}  // namespace zv::zanvilio
