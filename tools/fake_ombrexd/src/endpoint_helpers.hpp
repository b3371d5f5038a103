#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "client/src/json_helpers.hpp"
#include "service/src/httpd/routing/request_context.hpp"
#include "service/src/httpd/routing/route.hpp"
#include "service/src/httpd/routing/router.hpp"
#include "utils/src/error.hpp"

// What the endpoints share: reading query pairs and bodies into ApiErrors, and writing answers.
namespace zv::fake_ombrexd::endpoint {

// The query pair's text; a missing or undecodable pair is an invalid-request ApiError.
Result<std::string> required_query(service::httpd::RequestContext& context, std::string_view name);
Result<std::optional<std::string>> optional_query(service::httpd::RequestContext& context,
                                                  std::string_view name);

// The body, unless it was cut at the server's body limit.
Result<std::string_view> body(const service::httpd::HttpRequest& request);

// 200 with the JSON text of `value`.
service::httpd::HttpResponse json_answer(const client::OrderedJson& value);

// The answer, or the error object of the failure.
service::httpd::RouteResult answer(Result<service::httpd::HttpResponse> result);

// Adds a route whose handler, `Result<HttpResponse>(State&, RequestContext&)`, runs on the
// blocking pool with the shared state; its failure answers with the error object.
template <class State, class Handler>
void add_blocking_route(service::httpd::Router& router, service::httpd::MethodSet methods,
                        std::string_view pattern, std::shared_ptr<State> state, Handler handler) {
  router.route(std::move(methods), pattern, service::httpd::Execution::Blocking,
               [state = std::move(state), handler](service::httpd::RequestContext& context) {
                 return answer(handler(*state, context));
               });
}

}  // namespace zv::fake_ombrexd::endpoint
