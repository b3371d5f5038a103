#pragma once

#include <string>
#include <string_view>

#include "utils/src/error.hpp"

// Base64url text (the URL- and file-name-safe alphabet, without "=" padding), as the list
// endpoints write their page tokens.
namespace zanvil::alerts {

std::string base64url_encode(std::string_view text);

// The text that `encoded` encodes. Anything base64url_encode would not have written is an
// error: characters outside the alphabet (padding included), an impossible length, or unused
// bits that are not zero; so is a decoding that is not UTF-8 text.
zv::Result<std::string> base64url_decode(std::string_view encoded);

}  // namespace zanvil::alerts
