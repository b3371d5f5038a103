/*
 * Sends the service's requests to a query server. Each public call builds a RawRequestArgs for a
 * path under the server URL and passes it to do_raw_request. That method lets the middlewares
 * answer first and otherwise sends the request over the shared HTTP client, after which the caller
 * reads the body. config and login label their transport and read failures as request failures,
 * while mog returns the parsed body as plain JSON and leaves its meaning to the caller.
 */
#include "client/src/ombrexd_client.hpp"

#include <utility>

#include "client/src/config_answer_reader.hpp"
#include "client/src/errors.hpp"
#include "utils/src/log.hpp"

namespace zv::client {
namespace {

constexpr std::string_view kLogTarget = "zv_client::ombrexd_client";

// The request's URL with its query pairs appended, form-encoded, after the URL's own.
utils::Url url_with_query_pairs(const RawRequestArgs& args) {
  utils::Url url = args.url;
  // With no pairs, or an empty list, the URL's own query is kept untouched.
  if (!args.qparams || args.qparams->empty()) {
    return url;
  }
  const std::string added = utils::url_helpers::form_urlencode(*args.qparams);
  const auto& existing = url.query();
  // Example: an existing query "a=1" with the pair token=abc becomes "a=1&token=abc"; an absent or
  // empty query gives just "token=abc", with no leading "&".
  url.set_query(existing && !existing->empty() ? *existing + "&" + added : added);
  return url;
}

// Runs the middlewares in order: the first that answers or fails ends the request.
Result<std::optional<RawResponse>> run_middlewares(const Middlewares& middlewares,
                                                   RawRequestArgs& args) {
  for (const auto& middleware : middlewares) {
    // A middleware error stops the loop and becomes the request's error; later middlewares are not
    // consulted.
    auto outcome = ZV_TRY(middleware->intercept(args));
    if (outcome) {
      return outcome;
    }
  }
  return std::nullopt;
}

// Reads a whole answer body with `read`; both parse and read failures are the ReadError. A key
// the server repeats takes its last value.
template <class F>
json::ReadResult<json::read_type_t<F>> read_body(std::string_view body, F&& read) {
  auto document = ZV_TRY(json::parse(body, json::DuplicateKeys::KeepLast));
  return read(document);
}

}  // namespace

Result<RawResponse> OmbrexdApiClient::do_raw_request(RawRequestArgs args) const {
  // Middlewares get the arguments by reference before the URL is built, so they may change them.
  // An answer from one skips the HTTP client and the debug log below.
  if (auto answered = ZV_TRY(run_middlewares(middlewares_, args))) {
    return std::move(*answered);
  }
  const utils::Url url = url_with_query_pairs(args);
  // A request without headers sends an empty list.
  static const TextPairs kNoHeaders;
  const HttpRequest request{
      .method = args.method,
      .url = url.str(),
      .headers = args.headers ? *args.headers : kNoHeaders,
      .body = args.body ? std::optional<std::string_view>(*args.body) : std::nullopt,
      .timeout = args.timeout,
  };
  auto response = client_->send(request);
  // Send failures are only logged at debug level and returned unchanged; callers add their own
  // context.
  if (!response) {
    log::debug(kLogTarget, "Got error sending request: {}", response.error().debug());
  }
  return response;
}

Result<ConfigData> OmbrexdApiClient::config(const utils::Url& url, std::string_view token) const {
  auto args =
      ZV_TRY(RawRequestArgs::builder(HttpMethod::Get, ombrexd_api_url(url, {"api", "config"}))
                 .qparams({{"token", std::string(token)}})
                 .build());
  auto response = do_raw_request(std::move(args));
  if (!response) {
    return std::unexpected(err_request_failure("ombrexd config", response.error().message()));
  }
  // A body that cannot be read is a "config form" failure; once it reads, the answer's into_result
  // decides the final outcome.
  auto answer = read_config_answer(response->body);
  if (!answer) {
    return std::unexpected(err_request_failure("config form", answer.error().message()));
  }
  return std::move(*answer).into_result();
}

Result<json::Json> OmbrexdApiClient::mog(const utils::Url& url, TextPairs qparams,
                                         TextPairs headers, const OrderedJson& body) const {
  std::string text;
  // nlohmann's dump can throw, for example on strings that are not valid UTF-8, so the exception
  // is turned into an error rather than escaping.
  try {
    text = body.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(Error::from_exception(e).context("serializing the MOG request"));
  }
  auto args = ZV_TRY(RawRequestArgs::builder(HttpMethod::Post, ombrexd_api_url(url, {"api", "mog"}))
                         .qparams(std::move(qparams))
                         .headers(std::move(headers))
                         .body(std::move(text))
                         .build());
  // Unlike in config and login, a transport failure is passed on unlabelled here, and only a parse
  // failure is logged.
  const RawResponse response = ZV_TRY(do_raw_request(std::move(args)));
  // A repeated key keeps its last value, and the body is not checked against any MOG shape here.
  auto answer = json::parse(response.body, json::DuplicateKeys::KeepLast);
  if (!answer) {
    log::error(kLogTarget, "Error deserializing MOG response to JSON: {}",
               answer.error().message());
    return std::unexpected(Error(std::move(answer).error()));
  }
  return std::move(*answer);
}

Result<OmbrexSession> OmbrexdApiClient::login(const utils::Url& url,
                                              const LoginArgs& login_args) const {
  auto args =
      ZV_TRY(RawRequestArgs::builder(HttpMethod::Post, ombrexd_api_url(url, {"api", "login"}))
                 .headers({{"X-Service-Name", login_args.service_name},
                           {"X-Service-Nonce", login_args.nonce},
                           {"X-Service-HMAC", login_args.hmac}})
                 .build());
  auto response = do_raw_request(std::move(args));
  if (!response) {
    return std::unexpected(err_request_failure("ombrexd login", response.error().message()));
  }
  // read_body parses and reads in one step, so invalid JSON and a wrong shape both end up as a
  // "login form" failure.
  auto session = read_body(response->body, read_ombrex_session);
  if (!session) {
    return std::unexpected(err_request_failure("login form", session.error().message()));
  }
  return std::move(*session);
}

Result<utils::Url> ombrexd_query_url(const utils::Url& base) {
  return base.join("/api/query");
}

utils::Url ombrexd_api_url(const utils::Url& base,
                           std::initializer_list<std::string_view> segments) {
  utils::Url url = base;
  // Unlike ombrexd_query_url, this keeps the base path and appends the segments after it.
  utils::url_helpers::add_path_segments(url, segments);
  return url;
}

}  // namespace zv::client
