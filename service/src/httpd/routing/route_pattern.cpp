/*
 * Splits request paths into segments and compiles route patterns into literal and parameter
 * segments. A pattern is then matched against a path's segments, and only the captured segments
 * are percent-decoded.
 */
#include "service/src/httpd/routing/route_pattern.hpp"

#include <utility>

#include "service/src/httpd/routing/percent_text.hpp"
#include "utils/src/error.hpp"

#include <fmt/format.h>

namespace zv::service::httpd {

PathSegments split_path(std::string_view path) {
  PathSegments segments;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    if (!segment.empty()) {
      segments.push_back(segment);
    }
    // With no slash left, the whole rest is consumed. "/a//b/" yields "", "a", "", "b" with the
    // empties dropped, and the empty rest then ends the loop.
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
  }
  return segments;
}

RoutePattern::RoutePattern(std::string_view pattern) : text_(pattern) {
  for (const std::string_view segment : split_path(pattern)) {
    // A lone "{" is too short to be a parameter, so it is kept as a literal and rejected below for
    // its brace. "{}" gives an empty name and also stops the process.
    const bool is_param = segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
    const std::string_view text = is_param ? segment.substr(1, segment.size() - 2) : segment;
    if (text.empty() || text.find_first_of("{}") != std::string_view::npos) {
      fatal(fmt::format("Invalid route pattern \"{}\"", pattern));
    }
    segments_.push_back({std::string(text), is_param});
  }
}

std::optional<std::vector<PathParam>> RoutePattern::match(
    std::span<const std::string_view> segments) const {
  if (segments.size() != segments_.size()) {
    return std::nullopt;
  }
  // All literals are compared before any parameter is decoded, so a path that differs in a literal
  // costs no decoding.
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (!segments_[i].is_param && segments_[i].text != segments[i]) {
      return std::nullopt;
    }
  }
  std::vector<PathParam> params;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (segments_[i].is_param) {
      std::optional<std::string> value = decode_utf8_component(segments[i], false);
      if (!value) {
        return std::nullopt;
      }
      params.push_back({segments_[i].text, std::move(*value)});
    }
  }
  return params;
}

}  // namespace zv::service::httpd
