#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "client/src/config_data.hpp"
#include "client/src/http_client.hpp"
#include "client/src/json_helpers.hpp"
#include "client/src/middleware.hpp"
#include "client/src/ombrex_session.hpp"
#include "client/src/raw_request_args.hpp"
#include "client/src/raw_response.hpp"
#include "utils/src/error.hpp"
#include "utils/src/json/json_reader.hpp"
#include "utils/src/url.hpp"

namespace zv::client {

// LoginArgs: the service's proof of identity for a login: its name, a fresh nonce and the
// HMAC of that nonce made with the service's secret.
struct LoginArgs {
  std::string service_name;
  std::string nonce;
  std::string hmac;
};

// OmbrexdApiClient: the blocking client of one caller for any query server: every call runs
// through the middlewares, then over the HTTP client of the caller's tag. Cheap to make; the
// connections live in the shared HTTP client.
class OmbrexdApiClient {
 public:
  OmbrexdApiClient(Middlewares middlewares, std::shared_ptr<const HttpClient> client)
      : middlewares_(std::move(middlewares)), client_(std::move(client)) {}

  // Sends one request (or lets a middleware answer it) and reads the whole answer.
  Result<RawResponse> do_raw_request(RawRequestArgs args) const;

  // The configuration document of the session `token` at the server `url`.
  Result<ConfigData> config(const utils::Url& url, std::string_view token) const;

  // Runs configuration-object actions; the answer is returned as JSON, whatever it holds.
  Result<json::Json> mog(const utils::Url& url, TextPairs qparams, TextPairs headers,
                         const OrderedJson& body) const;

  // Logs the service in at the server `url`.
  Result<OmbrexSession> login(const utils::Url& url, const LoginArgs& login_args) const;

  const Middlewares& middlewares() const { return middlewares_; }
  const std::shared_ptr<const HttpClient>& client() const { return client_; }

 private:
  Middlewares middlewares_;
  std::shared_ptr<const HttpClient> client_;
};

// The URL of the aggregation query at the server `base`: the path "/api/query" replaces the
// base URL's own path (and its query).
Result<utils::Url> ombrexd_query_url(const utils::Url& base);

// `base` with the path segments appended, e.g. "/sub" + {"api", "config"} is "/sub/api/config".
utils::Url ombrexd_api_url(const utils::Url& base,
                           std::initializer_list<std::string_view> segments);

}  // namespace zv::client
