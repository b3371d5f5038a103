/*
 * Renders an Error's frame chain as debug text or as a list of messages. Also holds the
 * process-wide fatal hook that fatal() runs before aborting; the hook is read and swapped under
 * one mutex.
 */
#include "utils/src/error.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "utils/src/fatal_hook.hpp"

namespace zv {

std::string Error::debug() const {
  std::string out = message();
  if (frames_.size() == 1) {
    return out;
  }
  out += "\n\nCaused by:";
  const bool numbered = frames_.size() > 2;
  std::size_t number = 0;
  // Frames are stored innermost first, so walking backwards from the second-to-last frame lists
  // the causes outermost first; with three frames the two causes are numbered 0: and 1:.
  for (auto it = frames_.rbegin() + 1; it != frames_.rend(); ++it, ++number) {
    out += "\n    ";
    if (numbered) {
      out += fmt::format("{}: ", number);
    }
    out += it->message;
  }
  return out;
}

std::vector<std::string> Error::chain() const {
  std::vector<std::string> messages;
  messages.reserve(frames_.size());
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
    messages.push_back(it->message);
  }
  return messages;
}

namespace {
std::mutex fatal_hook_mutex;
FatalHook& fatal_hook() {
  static FatalHook hook = default_fatal_report;
  return hook;
}
}  // namespace

void default_fatal_report(std::string_view message) {
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
}

FatalHook set_fatal_hook(FatalHook hook) {
  std::lock_guard lock(fatal_hook_mutex);
  return std::exchange(fatal_hook(), std::move(hook));
}

void fatal(std::string_view message) {
  FatalHook hook;
  {
    std::lock_guard lock(fatal_hook_mutex);
    hook = fatal_hook();
  }
  if (hook) {
    hook(message);
  }
  std::abort();
}

}  // namespace zv
