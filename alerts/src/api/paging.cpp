/*
 * Reads the paging query parameters and turns a page token back into the key that a page starts
 * after. from_request leaves absent parameters unset, so the default limit is applied later by
 * limit_or_default.
 */
#include "alerts/src/api/paging.hpp"

#include "alerts/src/alert_errors.hpp"

namespace zanvil::alerts::api {

namespace httpd = zv::service::httpd;

std::expected<PageQparams, httpd::Rejection> PageQparams::from_request(
    httpd::RequestContext& context) {
  PageQparams params;
  params.page_token = ZV_TRY(context.query_optional<std::string>("page_token"));
  params.limit = ZV_TRY(context.query_optional<std::uint32_t>("limit"));
  return params;
}

zv::Result<std::string> page_lower_bound(const std::optional<std::string>& page_token,
                                         std::string_view invalid_reason) {
  // No token gives the empty key, which sorts before every other text, so the first page begins at
  // the start of the list.
  if (!page_token) {
    return std::string();
  }
  auto decoded = base64url_decode(*page_token);
  if (!decoded) {
    // The decoder's reason stays in the chain for the debug log; the client sees the list's.
    return zv::fail(
        std::move(decoded.error())
            .context(alert_errors::InvalidArgError{"page_token", std::string(invalid_reason)}));
  }
  return std::move(*decoded);
}

}  // namespace zanvil::alerts::api
