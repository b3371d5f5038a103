/*
 * Parses URLs with libcurl's URL API into a Url that holds a lower-cased scheme and host,
 * userinfo, a port only when it differs from the scheme's default, a path that starts with "/",
 * the query and the fragment. The joined text of these parts is kept in text_. parse and join go
 * through parse_with_curl and then from_curl_checked, which rejects a URL whose rebuilt text does
 * not parse back to equal parts. Each setter calls rebuild, so text_ stays in step with the parts.
 * url_helpers escapes path segments and form fields and decodes percent escapes.
 */
#include "utils/src/url.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>

#include "utils/src/ascii_case.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

namespace zv::utils {
namespace {

// These deleters let curl's handle, and the strings it returns, be freed on every return path.
struct CurlUrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

struct CurlStringDeleter {
  void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> get_part(CURLU* handle, CURLUPart part) {
  char* raw = nullptr;
  // A part that is absent, such as a query or a port, comes back as an error code and maps to
  // nothing. A present part is copied into a std::string, then freed with curl_free because curl
  // allocated it.
  if (curl_url_get(handle, part, &raw, 0) != CURLUE_OK || raw == nullptr) {
    return std::nullopt;
  }
  std::unique_ptr<char, CurlStringDeleter> owned(raw);
  return std::string(raw);
}

// Parses `text`, resolved against `base` when one is given.
Result<CurlUrl> parse_with_curl(std::string_view text, const std::string* base) {
  // curl reads C strings: the text after a NUL would be dropped without a word.
  if (text.find('\0') != std::string_view::npos) {
    return fail("invalid URL: it contains a NUL character");
  }
  CurlUrl handle(curl_url());
  if (!handle) {
    return fail("out of memory parsing a URL");
  }
  if (base != nullptr) {
    // Setting the URL part again on a handle that already holds the base resolves the text as a
    // reference against it. CURLU_NON_SUPPORT_SCHEME lets curl parse schemes it does not itself
    // handle.
    curl_url_set(handle.get(), CURLUPART_URL, base->c_str(), CURLU_NON_SUPPORT_SCHEME);
  }
  // curl needs a NUL-terminated copy. The NUL check above ensures the copy ends exactly where the
  // view does.
  const std::string owned(text);
  const CURLUcode rc =
      curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    return fail(fmt::format("invalid URL '{}': {}", text, curl_url_strerror(rc)));
  }
  return handle;
}

// Zero means the scheme has no known default, so an explicit nonzero port is always kept for such
// schemes.
std::uint16_t default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") {
    return 80;
  }
  if (scheme == "https" || scheme == "wss") {
    return 443;
  }
  if (scheme == "ftp") {
    return 21;
  }
  return 0;
}

bool is_unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Characters a path segment keeps as they are; everything else is percent-encoded.
bool is_path_segment_char(unsigned char c) {
  // Controls, space, DEL and every byte of multibyte UTF-8 text are escaped.
  if (c <= 0x20 || c >= 0x7f) {
    return false;
  }
  switch (c) {
    case '"':
    case '#':
    case '<':
    case '>':
    case '?':
    case '`':
    case '{':
    case '}':
    // An unescaped '/' would split the segment in two and '%' would start an escape, so both are
    // escaped.
    case '/':
    case '%':
      return false;
    default:
      return true;
  }
}

void append_escape(std::string& out, unsigned char c) {
  // Two upper-case hex digits, so a space becomes "%20".
  out += fmt::format("%{:02X}", c);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace

Result<Url> Url::parse(std::string_view text) {
  auto handle = ZV_TRY(parse_with_curl(text, nullptr));
  return from_curl_checked(handle.get(), text);
}

Result<Url> Url::join(std::string_view reference) const {
  auto handle = ZV_TRY(parse_with_curl(reference, &text_));
  return from_curl_checked(handle.get(), reference);
}

// The normalised text must read back as the same URL: it is what is stored (the session cache
// file, the cluster's node list) and compared. curl reads a few odd spellings (file URLs with
// drive letters, among others) into parts that it would not read back from their text.
Result<Url> Url::from_curl_checked(Curl_URL* handle, std::string_view text) {
  Url url = ZV_TRY(from_curl(handle));
  const auto again = parse_with_curl(url.text_, nullptr);
  // A normal form that curl cannot parse at all also counts as a mismatch.
  const auto reread = again ? from_curl(again->get()) : Result<Url>(fail("unreadable"));
  if (!reread || *reread != url) {
    return fail(fmt::format("invalid URL '{}': its normal form '{}' does not read back the same",
                            text, url.text_));
  }
  return url;
}

Result<Url> Url::from_curl(Curl_URL* handle) {
  Url url;
  // Scheme and host are lower-cased, so the equality check and the stored text do not depend on
  // how they were spelled.
  url.scheme_ = ascii_lower(get_part(handle, CURLUPART_SCHEME).value_or(""));
  if (const auto user = get_part(handle, CURLUPART_USER)) {
    const auto password = get_part(handle, CURLUPART_PASSWORD);
    // A password is read only under a user, so a password given without a user is dropped.
    url.userinfo_ = *user + (password ? ":" + *password : "");
  }
  url.host_ = ascii_lower(get_part(handle, CURLUPART_HOST).value_or(""));
  if (const auto port_text = get_part(handle, CURLUPART_PORT)) {
    std::uint16_t port = 0;
    std::from_chars(port_text->data(), port_text->data() + port_text->size(), port);
    if (port != default_port(url.scheme_)) {
      url.port_ = port;
    }
  }
  // A path without its leading "/" ("file:x") would be read as the host once written.
  url.path_ = get_part(handle, CURLUPART_PATH).value_or("/");
  if (!url.path_.starts_with('/')) {
    url.path_.insert(0, "/");
  }
  url.query_ = get_part(handle, CURLUPART_QUERY);
  url.fragment_ = get_part(handle, CURLUPART_FRAGMENT);
  url.rebuild();
  return url;
}

std::uint16_t Url::port_or_default() const {
  return port_.value_or(default_port(scheme_));
}

void Url::set_path(std::string path) {
  // Restores the leading "/" just as from_curl does, so "a/b" becomes "/a/b".
  path_ = path.starts_with('/') ? std::move(path) : "/" + path;
  rebuild();
}

void Url::set_query(std::optional<std::string> query) {
  query_ = std::move(query);
  rebuild();
}

void Url::rebuild() {
  text_ = scheme_ + "://";
  if (!userinfo_.empty()) {
    text_ += userinfo_ + "@";
  }
  text_ += host_;
  if (port_) {
    text_ += fmt::format(":{}", *port_);
  }
  text_ += path_;
  if (query_) {
    text_ += "?" + *query_;
  }
  if (fragment_) {
    text_ += "#" + *fragment_;
  }
}

json::ReadResult<Url> read_url(const json::Json& value) {
  if (!value.is_string()) {
    return std::unexpected(json::invalid_type(value, "a string representing a valid url"));
  }
  auto url = Url::parse(value.get_ref<const std::string&>());
  if (!url) {
    // The reply names only the expected kind of value, not curl's reason.
    return std::unexpected(json::invalid_value(value, "a string representing a valid url"));
  }
  return std::move(*url);
}

namespace url_helpers {

void add_path_segments(Url& url, std::span<const std::string_view> segments) {
  std::string path = url.path();
  // The trailing slash is dropped first, so adding "a" to "/" gives "/a" and adding it to "/x/"
  // gives "/x/a", with no doubled slash.
  if (path.ends_with('/')) {
    path.pop_back();
  }
  for (const std::string_view segment : segments) {
    path += '/';
    path += encode_path_segment(segment);
  }
  url.set_path(std::move(path));
}

void add_path_segments(Url& url, std::initializer_list<std::string_view> segments) {
  add_path_segments(url, std::span<const std::string_view>(segments.begin(), segments.size()));
}

std::string encode_path_segment(std::string_view segment) {
  // Written as they are, "." and ".." would be dot segments that normalisation removes
  // together with the segment before them.
  if (segment == "." || segment == "..") {
    return segment.size() == 1 ? "%2E" : "%2E%2E";
  }
  std::string out;
  out.reserve(segment.size());
  for (const char ch : segment) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_path_segment_char(c)) {
      out += ch;
    } else {
      append_escape(out, c);
    }
  }
  return out;
}

std::string form_urlencode(std::span<const std::pair<std::string, std::string>> pairs) {
  std::string out;
  const auto encode = [&out](std::string_view text) {
    for (const char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      // Keeps letters, digits, '-', '.', '_' and '*', turns a space into '+', and escapes '~' with
      // the rest, so "a b~" becomes "a+b%7E".
      if ((is_unreserved(c) && c != '~') || c == '*') {
        out += ch;
      } else if (c == ' ') {
        out += '+';
      } else {
        append_escape(out, c);
      }
    }
  };
  // Pairs are joined with '&' in the given order. Each pair writes "=" even when its name and
  // value are both empty.
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) {
      out += '&';
    }
    encode(name);
    out += '=';
    encode(value);
  }
  return out;
}

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      // A '%' followed by two hex digits becomes that byte, in either letter case, so "%2f" and
      // "%2F" both give '/'. Any other '%' is copied unchanged.
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    // With plus_is_space, as in form data, '+' becomes a space. An escaped "%2B" is handled above,
    // so it still decodes to '+'.
    out += (plus_is_space && text[i] == '+') ? ' ' : text[i];
  }
  return out;
}

}  // namespace url_helpers
}  // namespace zv::utils
