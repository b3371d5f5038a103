#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "alerts/src/base64url.hpp"
#include "service/src/httpd/routing/list_response.hpp"
#include "service/src/httpd/routing/rejection.hpp"
#include "service/src/httpd/routing/request_context.hpp"
#include "utils/src/error.hpp"

// Keyset paging of the list endpoints: a page continues strictly after the key of the previous
// page's last item, which the page token carries as base64url text. No offsets, so a page
// deep into a long list costs what the first one does.
namespace zanvil::alerts::api {

inline constexpr std::uint32_t kDefaultPageLimit = 100;

// PageQparams: the query parameters of a list paged by one text key: `page_token` (absent:
// from the beginning) and `limit` (most items on the page, default 100, no upper bound).
struct PageQparams {
  std::optional<std::string> page_token;
  std::optional<std::uint32_t> limit;

  // A limit that is not an unsigned 32-bit integer, or a parameter given twice, is the HTTP
  // layer's rejection of the query string.
  static std::expected<PageQparams, zv::service::httpd::Rejection> from_request(
      zv::service::httpd::RequestContext& context);

  std::uint32_t limit_or_default() const { return limit.value_or(kDefaultPageLimit); }
};

// The key after which the page starts: the empty text without a token, else the token's
// decoded text. A token that does not decode to UTF-8 text is
// alert_errors::InvalidArgError "page_token" with `invalid_reason`, which each list words in
// its own way.
zv::Result<std::string> page_lower_bound(const std::optional<std::string>& page_token,
                                         std::string_view invalid_reason);

// The page of `values` (already cut to the limit and in key order): its next token is the
// encoded key of the last item, or null when the page is empty, so that a client paging to
// the end receives one final empty page.
template <class T, class KeyOf>
zv::service::httpd::ListResponse<T> keyset_page(std::vector<T> values, KeyOf key_of) {
  std::optional<std::string> next;
  if (!values.empty()) {
    next = base64url_encode(key_of(values.back()));
  }
  return {std::move(values), std::move(next)};
}

}  // namespace zanvil::alerts::api
