#include "service/src/database/database_url.hpp"

#include <array>

namespace zv::service {
namespace {

constexpr std::array<std::string_view, 2> kUriSchemes = {"postgresql://", "postgres://"};
constexpr std::string_view kPasswordKey = "password=";

// Replaces the password of "user:password@" in the authority of a URI.
std::string redact_user_part(std::string url) {
  for (const std::string_view scheme : kUriSchemes) {
    if (!url.starts_with(scheme)) {
      continue;
    }
    const std::size_t authority = scheme.size();
    const std::size_t authority_end = url.find_first_of("/?#", authority);
    const std::size_t at =
        url.rfind('@', authority_end == std::string::npos ? std::string::npos : authority_end - 1);
    if (at == std::string::npos || at < authority) {
      return url;
    }
    const std::size_t colon = url.find(':', authority);
    if (colon < at) {
      url.replace(colon + 1, at - colon - 1, kRedactedPassword);
    }
    return url;
  }
  return url;
}

// Where the value that starts at `begin` ends: a quoted value (keyword/value form) at its
// closing quote, a plain one at the next parameter, fragment or blank.
std::size_t value_end(std::string_view text, std::size_t begin) {
  if (begin < text.size() && text[begin] == '\'') {
    for (std::size_t i = begin + 1; i < text.size(); ++i) {
      if (text[i] == '\\') {
        ++i;
      } else if (text[i] == '\'') {
        return i + 1;
      }
    }
    return text.size();
  }
  const std::size_t end = text.find_first_of("&# \t\n", begin);
  return end == std::string_view::npos ? text.size() : end;
}

bool starts_parameter(std::string_view text, std::size_t at) {
  if (at == 0) {
    return true;
  }
  const char before = text[at - 1];
  return before == '?' || before == '&' || before == ' ' || before == '\t' || before == '\n';
}

std::string redact_password_parameters(std::string text) {
  for (std::size_t at = text.find(kPasswordKey); at != std::string::npos;
       at = text.find(kPasswordKey, at + 1)) {
    if (!starts_parameter(text, at)) {
      continue;
    }
    const std::size_t begin = at + kPasswordKey.size();
    text.replace(begin, value_end(text, begin) - begin, kRedactedPassword);
  }
  return text;
}

}  // namespace

std::string redact_database_url(std::string_view url) {
  return redact_password_parameters(redact_user_part(std::string(url)));
}

}  // namespace zv::service
