/*
 * Holds checks and formatting the transports apply to each outgoing response: which statuses carry
 * a body, which header names the transport owns, which headers could corrupt the message, whether
 * the handler asked for "Connection: close", and the Date value. Header-name checks read a table
 * built at compile time.
 */
#include "service/src/httpd/transport/wire_rules.hpp"

#include <algorithm>
#include <array>
#include <ctime>

#include "utils/src/ascii_case.hpp"

#include <boost/beast/http/rfc7230.hpp>
#include <fmt/format.h>

namespace zv::service::httpd {
namespace {

// The characters of a header name (RFC 9110 "tchar"), as a table: this runs for every header
// of every response.
constexpr std::array<bool, 256> kTokenChars = [] {
  std::array<bool, 256> table{};
  // Visible ASCII 0x21 to 0x7e minus the separators is allowed. Space, control bytes and bytes
  // from 0x80 up stay false, so 'a' passes while ':' and ' ' fail.
  for (int c = 0x21; c < 0x7f; ++c) {
    table[c] = std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(c)) ==
               std::string_view::npos;
  }
  return table;
}();

bool is_token_char(char c) {
  // The cast to unsigned char makes bytes above 0x7f index 128 to 255 instead of a negative
  // position.
  return kTokenChars[static_cast<unsigned char>(c)];
}

bool is_line_break_or_nul(char c) {
  return c == '\r' || c == '\n' || c == '\0';
}

}  // namespace

bool status_allows_body(unsigned status) {
  // For example, 101 gives false, 200 true, 204 false, 304 false and 404 true.
  return status >= 200 && status != 204 && status != 304;
}

bool is_framing_header(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kFraming = {
      "content-length", "transfer-encoding", "connection",
      "keep-alive",     "upgrade",           "proxy-connection"};
  // The match ignores case, so "Content-Length" and "content-length" both count.
  return std::ranges::any_of(kFraming, [&](std::string_view framing) {
    return utils::equals_ignoring_ascii_case(name, framing);
  });
}

bool is_writable_header(std::string_view name, std::string_view value) {
  // An empty name is refused; an empty value is allowed.
  return !name.empty() && std::ranges::all_of(name, is_token_char) &&
         std::ranges::none_of(value, is_line_break_or_nul);
}

bool response_closes_connection(const HttpResponse& response) {
  const auto connection = response.header("connection");
  if (!connection) {
    return false;
  }
  // token_list splits the comma-separated value, so "keep-alive, Close" closes the connection.
  const boost::beast::http::token_list tokens(*connection);
  return std::ranges::any_of(
      tokens, [](auto token) { return utils::equals_ignoring_ascii_case(token, "close"); });
}

std::string_view http_date() {
  static constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                            "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The cache is per thread, so it needs no lock. The returned view points into this thread's
  // buffer and changes when the second changes.
  thread_local std::time_t formatted_second = -1;
  thread_local std::array<char, 32> text{};
  thread_local std::size_t length = 0;
  const std::time_t now = std::time(nullptr);
  if (now != formatted_second) {
    std::tm utc{};
    gmtime_r(&now, &utc);
    // format_to_n writes at most 32 bytes but reports the untruncated size, hence the min below.
    // For example, tm_year 94 prints 1994 and tm_mon 10 prints "Nov".
    const auto end = fmt::format_to_n(
        text.data(), text.size(), "{}, {:02} {} {} {:02}:{:02}:{:02} GMT", kDays[utc.tm_wday],
        utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    length = std::min(end.size, text.size());
    formatted_second = now;
  }
  return {text.data(), length};
}

}  // namespace zv::service::httpd
