/*
 * Sends an alert's aggregation query to the query server of the alert's universe and parses the
 * answer. run_crdb_query gets the client and the universe's credentials from the service,
 * serialises the request and calls post_query. post_query builds the query URL and a POST carrying
 * universe, project and session token as query parameters. read_answer then checks that the body
 * is valid UTF-8 and parses it. When the body is not an aggregation answer, read_answer falls back
 * to the server's own error message.
 */
#include "alerts/src/engine/evaluation/crdb_query.hpp"

#include <string>
#include <utility>

#include "alerts/src/alert_errors.hpp"
#include "circonus/src/utf8_text.hpp"
#include "client/src/ombrexd_client.hpp"
#include "client/src/response.hpp"
#include "service/src/service.hpp"
#include "utils/src/json/json_reader.hpp"
#include "utils/src/log.hpp"

namespace zanvil::alerts {
namespace {

namespace utf8_text = zv::circonus::utf8_text;

constexpr std::string_view kTarget = kEvaluationClientTag;

zv::Error request_failed(std::string kind, std::string reason) {
  return zv::Error(alert_errors::RequestFailedError{std::move(kind), std::move(reason)});
}

zv::Result<zv::client::RawResponse> post_query(const zv::client::OmbrexdApiClient& client,
                                               const CrdbQuery& query,
                                               const zv::service::UniverseCredentials& credentials,
                                               std::string body) {
  // The query URL is derived from the universe's base URL; an unusable URL fails before any
  // request is made.
  const zv::utils::Url url = ZV_TRY(zv::client::ombrexd_query_url(credentials.url));
  zv::log::debug(kTarget, "sending query to {}: {}", url.str(), body);
  auto args = zv::client::RawRequestArgs::builder(zv::client::HttpMethod::Post, url)
                  .qparams({{"universe", std::string(query.universe)},
                            {"project", std::string(query.project)},
                            {"token", credentials.session_token}})
                  .body(std::move(body))
                  .timeout(query.timeout)
                  .build();
  if (!args) {
    // A request that cannot be built becomes a plain failure with the builder's message; a
    // transport failure below becomes a RequestFailedError of kind "query".
    return zv::fail(args.error().message());
  }
  auto response = client.do_raw_request(std::move(*args));
  if (!response) {
    return std::unexpected(request_failed("query", response.error().message()));
  }
  return response;
}

// What the query server said instead of an answer: its error object's message, or else the
// whole body.
std::string server_message(const std::string& body) {
  // The body is read as the service's error object, keeping the last value of a repeated key; if
  // it is not such an object, the whole body is the message.
  auto error = zv::json::read_document(body, zv::client::read_non_content_service_response_error,
                                       zv::json::DuplicateKeys::KeepLast);
  return error ? std::move(error->error.message) : body;
}

zv::Result<zv::crdb::AggregationResponse> read_answer(const std::string& body) {
  // Invalid UTF-8 is rejected, with the offset of the first bad byte, before the body is logged or
  // parsed.
  if (const auto bad = utf8_text::first_invalid_byte(body)) {
    return zv::fail(fmt::format("invalid utf-8 sequence in the query answer at byte {}", *bad));
  }
  zv::log::debug(kTarget, "running query returned result: {}",
                 utf8_text::prefix_at_char_boundary(body, kMaxLoggedAnswerBytes));
  auto response = zv::crdb::AggregationResponse::from_str(body);
  if (response) {
    return response;
  }
  zv::log::warn(kTarget, "Unable to parse CRDB response because: {}", response.error().debug());
  const std::string message = server_message(body);
  zv::log::warn(kTarget, "Error evaluating crdb query. Got: {}", message);
  // The server's message is stored cut to kMaxStoredServerMessageBytes at a character boundary, as
  // a RequestFailedError of kind "crdb".
  return std::unexpected(request_failed("crdb", std::string(utf8_text::prefix_at_char_boundary(
                                                    message, kMaxStoredServerMessageBytes))));
}

}  // namespace

zv::Result<zv::crdb::AggregationResponse> run_crdb_query(const zv::service::ServiceCore& service,
                                                         const CrdbQuery& query) {
  // A client that cannot be obtained is returned as an error; a universe without credentials
  // becomes a NotFoundError naming the universe.
  const auto client = ZV_TRY(service.get_ombrexd_client(kEvaluationClientTag));
  const auto credentials = service.universe_credentials(query.universe);
  if (!credentials) {
    return zv::fail(alert_errors::NotFoundError{"Universe " + std::string(query.universe)});
  }
  std::string body = ZV_TRY(query.request.to_json_string());
  zv::log::debug(kTarget, "Attempting to run query {} against universe {} and project {}", body,
                 query.universe, query.project);
  const zv::client::RawResponse response =
      ZV_TRY(post_query(*client, query, *credentials, std::move(body)));
  return read_answer(response.body);
}

}  // namespace zanvil::alerts
