/*
 * Folds only the ASCII letters A-Z to lower case, for single characters and whole strings, and
 * compares strings on that folded form.
 */
#include "utils/src/ascii_case.hpp"

#include <algorithm>

namespace zv::utils {

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), [](char c) { return ascii_lower(c); });
  return lower;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Views of different lengths compare unequal.
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace zv::utils
