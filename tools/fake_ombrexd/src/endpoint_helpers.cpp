/*
 * Turns problems in reading a request into ApiError failures and turns handler results into route
 * answers; the endpoint routes use these so that every failure is answered with the same error
 * object.
 */
#include "tools/fake_ombrexd/src/endpoint_helpers.hpp"

#include <utility>

#include "tools/fake_ombrexd/src/api_error.hpp"

namespace zv::fake_ombrexd::endpoint {

using service::httpd::HttpResponse;

Result<std::optional<std::string>> optional_query(service::httpd::RequestContext& context,
                                                  std::string_view name) {
  // A failed result here means the pair is present but cannot be decoded; an absent pair is an
  // empty optional.
  auto value = context.query_optional<std::string>(name);
  if (!value) {
    return fail(ApiError::invalid_request("invalid query parameter '" + std::string(name) + "'"));
  }
  return std::move(*value);
}

Result<std::string> required_query(service::httpd::RequestContext& context, std::string_view name) {
  // An undecodable pair is reported as invalid before the check for a missing one.
  auto value = ZV_TRY(optional_query(context, name));
  if (!value) {
    return fail(ApiError::invalid_request("missing query parameter '" + std::string(name) + "'"));
  }
  return std::move(*value);
}

Result<std::string_view> body(const service::httpd::HttpRequest& request) {
  if (request.body_overflowed) {
    // 413 instead of the usual 400, still with the invalid-request code.
    return fail(ApiError{413, error_code::kInvalidRequest, "request body too large"});
  }
  // The view points into request.body and is valid only while the request lives.
  return std::string_view(request.body);
}

HttpResponse json_answer(const client::OrderedJson& value) {
  return HttpResponse::json(200, value.dump());
}

service::httpd::RouteResult answer(Result<HttpResponse> result) {
  if (!result) {
    return error_response(result.error());
  }
  return std::move(*result);
}

}  // namespace zv::fake_ombrexd::endpoint
