#pragma once

#include <string>
#include <string_view>

#include "utils/src/error.hpp"

// Base64 with "=" padding (RFC 4648), in the standard or the URL- and file-name-safe alphabet.
namespace zv::utils {

// Base64Alphabet: the two characters for the values 62 and 63.
enum class Base64Alphabet {
  Standard,  // "+" and "/"
  UrlSafe,   // "-" and "_"
};

// The padded base64 text of `bytes`.
std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet);

// The bytes that padded base64 text encodes. Characters outside the alphabet, a length that is
// not a multiple of four, misplaced padding and non-zero unused bits are errors, so that every
// byte string has exactly one accepted spelling.
Result<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet);

}  // namespace zv::utils
