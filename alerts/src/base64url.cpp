#include "alerts/src/base64url.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

#include "service/src/httpd/routing/percent_text.hpp"
#include "utils/src/base64.hpp"

namespace zanvil::alerts {
namespace {

using zv::utils::Base64Alphabet;

bool in_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

// Padded base64url with the padding dropped.
std::string base64url_encode(std::string_view text) {
  std::string out = zv::utils::base64_encode(text, Base64Alphabet::UrlSafe);
  while (!out.empty() && out.back() == '=') {
    out.pop_back();
  }
  return out;
}

zv::Result<std::string> base64url_decode(std::string_view encoded) {
  // Padding is not part of a token: "=" is refused here like any other stray byte.
  if (const auto bad = std::ranges::find_if_not(encoded, in_alphabet); bad != encoded.end()) {
    return zv::fail("Invalid byte " + std::to_string(static_cast<unsigned char>(*bad)) +
                    ", offset " + std::to_string(bad - encoded.begin()) + ".");
  }
  if (encoded.size() % 4 == 1) {
    return zv::fail("Invalid input length.");
  }
  // The padded decoder refuses unused bits that are not zero, so every token has one spelling.
  std::string padded(encoded);
  padded.append((4 - padded.size() % 4) % 4, '=');
  auto decoded = zv::utils::base64_decode(padded, Base64Alphabet::UrlSafe);
  if (!decoded) {
    return decoded;
  }
  if (!zv::service::httpd::is_utf8(*decoded)) {
    return zv::fail("invalid utf-8 sequence in the decoded text");
  }
  return decoded;
}

}  // namespace zanvil::alerts
