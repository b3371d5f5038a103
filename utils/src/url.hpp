#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/src/error.hpp"
#include "utils/src/json/json_reader.hpp"

struct Curl_URL;

namespace zv::utils {

// Url: an absolute URL kept in normalised text form, so that two spellings of one location
// compare equal: scheme and host lower-cased, the scheme's default port dropped, dot segments
// removed, an empty path written as "/" ("http://h" reads back as "http://h/").
class Url {
 public:
  static Result<Url> parse(std::string_view text);

  // Resolves a reference (absolute, or relative such as "../x?y") against this URL.
  Result<Url> join(std::string_view reference) const;

  const std::string& str() const { return text_; }
  const std::string& scheme() const { return scheme_; }
  // The host, or empty when the URL has none (file:///x).
  const std::string& host() const { return host_; }
  bool has_host() const { return !host_.empty(); }
  // The explicit port, if it is not the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  // The explicit port, else the scheme's default (0 when the scheme has none).
  std::uint16_t port_or_default() const;
  const std::string& path() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }

  void set_path(std::string path);
  void set_query(std::optional<std::string> query);

  friend bool operator==(const Url& a, const Url& b) { return a.text_ == b.text_; }

 private:
  Url() = default;
  static Result<Url> from_curl(Curl_URL* handle);
  static Result<Url> from_curl_checked(Curl_URL* handle, std::string_view text);
  void rebuild();

  std::string text_;
  std::string scheme_;
  std::string userinfo_;
  std::string host_;
  std::optional<std::uint16_t> port_;
  std::string path_ = "/";
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Reads a JSON string holding an absolute URL.
json::ReadResult<Url> read_url(const json::Json& value);

namespace url_helpers {

// Appends path segments, each percent-encoded as one segment; a trailing empty segment (a
// final slash) is dropped first, so "http://h/api/" + {"a b"} is "http://h/api/a%20b".
// Every Url can take segments: text without an authority ("mailto:x") never parses as one.
void add_path_segments(Url& url, std::span<const std::string_view> segments);
void add_path_segments(Url& url, std::initializer_list<std::string_view> segments);

// Percent-encodes one path segment ("/", "%", "?", "#", blanks, quotes, braces, controls and
// non-ASCII bytes are encoded; so are the dots of a segment "." or "..", which would otherwise
// be a dot segment).
std::string encode_path_segment(std::string_view segment);

// application/x-www-form-urlencoded text of name/value pairs, in order.
std::string form_urlencode(std::span<const std::pair<std::string, std::string>> pairs);

// Decodes %XX escapes (and "+" as a blank when `plus_is_space`); invalid escapes stay as
// they are.
std::string percent_decode(std::string_view text, bool plus_is_space = false);

}  // namespace url_helpers
}  // namespace zv::utils
