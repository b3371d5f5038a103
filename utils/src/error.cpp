#include "utils/src/error.hpp"

#include <cstdio>
#include <cstdlib>

namespace zv {

std::string Error::debug() const {
  std::string out = message();
  if (frames_.size() == 1) {
    return out;
  }
  out += "\n\nCaused by:";
  const bool numbered = frames_.size() > 2;
  std::size_t number = 0;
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

void fatal(std::string_view message) {
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace zv
