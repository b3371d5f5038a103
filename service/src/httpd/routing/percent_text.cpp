#include "service/src/httpd/routing/percent_text.hpp"

#include "utils/src/url.hpp"

namespace zv::service::httpd {
namespace {

// Lead: what the first byte of a multi-byte UTF-8 sequence says about the sequence.
struct Lead {
  std::size_t length;  // of the whole sequence
  char32_t min;        // smallest code point that needs this length
  char32_t bits;       // the code point's bits in the lead byte
};

std::optional<Lead> lead_of(unsigned char byte) {
  if ((byte & 0xE0) == 0xC0) {
    return Lead{2, 0x80, static_cast<char32_t>(byte & 0x1F)};
  }
  if ((byte & 0xF0) == 0xE0) {
    return Lead{3, 0x800, static_cast<char32_t>(byte & 0x0F)};
  }
  if ((byte & 0xF8) == 0xF0) {
    return Lead{4, 0x10000, static_cast<char32_t>(byte & 0x07)};
  }
  return std::nullopt;
}

}  // namespace

bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      ++i;
      continue;
    }
    const std::optional<Lead> lead = lead_of(byte);
    if (!lead || i + lead->length > text.size()) {
      return false;
    }
    char32_t code = lead->bits;
    for (std::size_t k = 1; k < lead->length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        return false;
      }
      code = (code << 6) | (next & 0x3F);
    }
    if (code < lead->min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += lead->length;
  }
  return true;
}

std::optional<std::string> decode_utf8_component(std::string_view text, bool plus_is_space) {
  std::string decoded = utils::url_helpers::percent_decode(text, plus_is_space);
  if (!is_utf8(decoded)) {
    return std::nullopt;
  }
  return decoded;
}

}  // namespace zv::service::httpd
