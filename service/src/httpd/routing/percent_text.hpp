#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv::service::httpd {

// Decodes a percent-encoded component of a request (a path segment, or a query name or
// value, where "+" is a blank); nothing when the decoded bytes are not UTF-8 text. Invalid
// escapes are kept as they are.
std::optional<std::string> decode_utf8_component(std::string_view text, bool plus_is_space);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_utf8(std::string_view text);

}  // namespace zv::service::httpd
