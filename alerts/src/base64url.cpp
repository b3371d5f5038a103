#include "alerts/src/base64url.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

#include "service/src/httpd/routing/percent_text.hpp"

#include <openssl/evp.h>

namespace zanvil::alerts {
namespace {

bool in_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

std::string base64url_encode(std::string_view text) {
  std::string out(4 * ((text.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
  out.resize(static_cast<std::size_t>(written));
  while (!out.empty() && out.back() == '=') {
    out.pop_back();
  }
  std::ranges::replace(out, '+', '-');
  std::ranges::replace(out, '/', '_');
  return out;
}

zv::Result<std::string> base64url_decode(std::string_view encoded) {
  if (const auto bad = std::ranges::find_if_not(encoded, in_alphabet); bad != encoded.end()) {
    return zv::fail("Invalid byte " + std::to_string(static_cast<unsigned char>(*bad)) +
                    ", offset " + std::to_string(bad - encoded.begin()) + ".");
  }
  if (encoded.size() % 4 == 1) {
    return zv::fail("Invalid input length.");
  }
  std::string padded(encoded);
  std::ranges::replace(padded, '-', '+');
  std::ranges::replace(padded, '_', '/');
  const std::size_t padding = (4 - padded.size() % 4) % 4;
  padded.append(padding, '=');

  std::string decoded(padded.size() / 4 * 3, '\0');
  const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                      reinterpret_cast<const unsigned char*>(padded.data()),
                                      static_cast<int>(padded.size()));
  if (written < 0) {
    return zv::fail("Invalid input.");
  }
  // EVP_DecodeBlock counts the padding as zero bytes.
  decoded.resize(static_cast<std::size_t>(written) - padding);
  // Unused trailing bits must be zero: only then is there exactly one spelling of a token.
  if (base64url_encode(decoded) != encoded) {
    return zv::fail("Invalid last symbol.");
  }
  if (!zv::service::httpd::is_utf8(decoded)) {
    return zv::fail("invalid utf-8 sequence in the decoded text");
  }
  return decoded;
}

}  // namespace zanvil::alerts
