#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// UTF-8 checks for text that comes from outside (host names, reply bodies) and ends up in log
// lines and JSON, both of which must stay valid UTF-8.
namespace zv::circonus::utf8_text {

// The byte offset of the first byte that does not start a well-formed UTF-8 sequence, or
// nullopt when the whole text is valid.
std::optional<std::size_t> first_invalid_byte(std::string_view text);

// The text with each byte that does not start a well-formed sequence replaced by U+FFFD.
std::string to_valid_lossy(std::string_view text);

// The longest prefix of valid UTF-8 `text` that has at most `max_bytes` bytes and does not
// split a character.
std::string_view prefix_at_char_boundary(std::string_view text, std::size_t max_bytes);

}  // namespace zv::circonus::utf8_text
