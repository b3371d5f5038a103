/*
 * Validates UTF-8 through one decoder, sequence_length, which checks lead byte, range of the
 * second byte and continuation bytes. first_invalid_byte and to_valid_lossy both step through the
 * text one whole sequence at a time. prefix_at_char_boundary looks only at continuation bits, so
 * it relies on its input already being valid.
 */
#include "circonus/src/utf8_text.hpp"

namespace zv::circonus::utf8_text {
namespace {

// The length of the well-formed sequence that starts at `pos`, or 0 when none does. Follows
// the table of well-formed byte sequences: no overlong forms, no surrogates, nothing above
// U+10FFFF.
std::size_t sequence_length(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    return 1;
  }
  std::size_t length = 0;
  unsigned char second_min = 0x80;
  unsigned char second_max = 0xBF;
  // C0 and C1 could only start overlong forms; continuation bytes 80..BF and leads F5..FF fall
  // through to the rejecting else.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // After E0 the second byte must be at least A0, which excludes overlong three-byte forms;
    // after ED it must be at most 9F, which excludes surrogates.
    second_min = lead == 0xE0 ? 0xA0 : 0x80;
    second_max = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // After F0 the second byte must be at least 90, excluding overlong forms; after F4 it must be
    // at most 8F, keeping the result at or below U+10FFFF.
    second_min = lead == 0xF0 ? 0x90 : 0x80;
    second_max = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  // The length test comes first and `||` short-circuits, so neither byte(1) nor the loop reads
  // past the end.
  if (pos + length > text.size() || byte(1) < second_min || byte(1) > second_max) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) {
      return 0;
    }
  }
  return length;
}

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::optional<std::size_t> first_invalid_byte(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t length = sequence_length(text, pos);
    if (length == 0) {
      return pos;
    }
    pos += length;
  }
  return std::nullopt;
}

std::string to_valid_lossy(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t length = sequence_length(text, pos);
    if (length == 0) {
      out += kReplacement;
      // Only one byte is replaced before scanning resumes, so a truncated "\xE2\x82" at the end
      // yields two replacement characters.
      ++pos;
    } else {
      out.append(text, pos, length);
      pos += length;
    }
  }
  return out;
}

std::string_view prefix_at_char_boundary(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) {
    return text;
  }
  std::size_t end = max_bytes;
  // text[end] exists because size exceeds max_bytes. For "a\xC3\xA9" with max 2, text[2] is a
  // continuation byte, so end falls to 1 and the result is "a".
  while (end > 0 && is_continuation(text[end])) {
    --end;
  }
  return text.substr(0, end);
}

}  // namespace zv::circonus::utf8_text
