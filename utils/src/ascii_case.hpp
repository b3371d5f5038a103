#pragma once

#include <string>
#include <string_view>

// ASCII case folding for protocol texts (header names, schemes, hosts, level names): only
// A-Z change, whatever the process locale, so bytes of other encodings pass through as they are.
namespace zv::utils {

char ascii_lower(char c);
std::string ascii_lower(std::string_view text);

// `a` and `b` are equal once ASCII letters are folded to one case.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace zv::utils
