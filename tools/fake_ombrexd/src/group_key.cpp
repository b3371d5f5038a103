/*
 * Renders a group's factor keys as the text answers print, asking each factor column to render its
 * own key.
 */
#include "tools/fake_ombrexd/src/group_key.hpp"

namespace zv::fake_ombrexd {

std::string render_group_key(std::span<const ColumnView* const> factors,
                             std::span<const std::uint64_t> key) {
  if (factors.empty()) {
    return "*";
  }
  if (factors.size() == 1) {
    return factors[0]->render(key[0]);
  }
  std::string rendered;
  for (std::size_t factor = 0; factor < factors.size(); ++factor) {
    if (factor > 0) {
      rendered += kGroupKeySeparator;
    }
    // Escaping keeps the joined values apart: the values "a|b" and "c" give "a\|b|c", not three
    // values.
    for (const char c : factors[factor]->render(key[factor])) {
      if (c == kGroupKeySeparator || c == kGroupKeyEscape) {
        rendered += kGroupKeyEscape;
      }
      rendered += c;
    }
  }
  return rendered;
}

}  // namespace zv::fake_ombrexd
