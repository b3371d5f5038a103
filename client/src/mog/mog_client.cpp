/*
 * Sends a batch of configuration-object actions to a query server and files each result by the
 * kind of action the answer reports. The builder checks the required url and token and copies the
 * optional members into a client. Actions are then added, and run_request builds the body, query
 * and headers, reads the answer and pairs actions with results by position. Get results land in a
 * map keyed by type, which get<T> reads later, while create and modify outcomes are appended in
 * answer order.
 */
#include "client/src/mog/mog_client.hpp"

#include <utility>

#include "client/src/errors.hpp"
#include "client/src/response.hpp"
#include "utils/src/log.hpp"

#include <fmt/format.h>

namespace zv::client::mog {
namespace {

constexpr std::string_view kLogTarget = "zv_client::mog_client";
constexpr std::string_view kNoText = "No text available";

// The server's optional message as log lines show it.
std::string describe_text(const std::optional<std::string>& text) {
  // Dumps the text as a JSON string, so quotes and control characters are escaped and invalid
  // UTF-8 is replaced instead of throwing.
  return text ? OrderedJson(*text).dump(-1, ' ', false, OrderedJson::error_handler_t::replace)
              : "(no text)";
}

MogActionError action_error(const MogAction& action, MogActionResult& result) {
  return MogActionError{
      .code = result.code,
      .text = result.text ? std::move(*result.text) : std::string(kNoText),
      .type = action.type(),
  };
}

}  // namespace

MogClientBuilder MogClient::builder() {
  return {};
}

OrderedJson MogClient::build_body() const {
  OrderedJson body = OrderedJson::object();
  body["actions"] = actions_;
  return body;
}

TextPairs MogClient::query_pairs() const {
  // The token is always the first query pair; universe and project follow only when set.
  TextPairs pairs{{"token", token_}};
  if (universe_) {
    pairs.emplace_back("universe", *universe_);
  }
  if (project_) {
    pairs.emplace_back("project", *project_);
  }
  return pairs;
}

TextPairs MogClient::headers() const {
  TextPairs headers{{"Content-Type", "application/json"}};
  // The two headers go out only together: with just one of them set, neither is sent.
  if (x_ombrex_location_ && x_ombrex_token_) {
    headers.emplace_back("X-Ombrex-Location", x_ombrex_location_->str());
    headers.emplace_back("X-Ombrex-Token", *x_ombrex_token_);
  }
  return headers;
}

Result<void> MogClient::run_request(const OmbrexdApiClient& api_client) {
  const json::Json answer = ZV_TRY(api_client.mog(url_, query_pairs(), headers(), build_body()));
  MogResult result = ZV_TRY(read_answer(answer));
  // Results pair with actions by index, so a length mismatch fails the whole batch before anything
  // is stored.
  if (result.actions.size() != result.results.size()) {
    return std::unexpected(err_request_failure(
        "mog", fmt::format("Action and result lengths must match. Got {} actions and {} results",
                           result.actions.size(), result.results.size())));
  }
  // The answer's own actions decide each result's kind, not the ones that were sent.
  for (std::size_t index = 0; index < result.actions.size(); ++index) {
    store(std::move(result.actions[index]), std::move(result.results[index]));
  }
  return {};
}

// The answer as a MogResult, or the server's error object as an OmbrexdRequestFailureError.
Result<MogResult> MogClient::read_answer(const json::Json& answer) const {
  auto result = read_mog_result(answer);
  if (result) {
    return std::move(*result);
  }
  log::error(kLogTarget, "Error deserializing MOG response: {}", result.error().message());
  // An answer that is not a MogResult is read as the server's error reply to recover its code and
  // message.
  auto error_reply = read_non_content_service_response_error(answer);
  if (error_reply) {
    return std::unexpected(err_ombrexd_request_failure(error_reply->error.code,
                                                       std::move(error_reply->error.message)));
  }
  log::error(kLogTarget, "MOG list failed, unable to extract error: {}",
             error_reply.error().message());
  log::debug(kLogTarget, "body={}",
             answer.dump(-1, ' ', false, json::Json::error_handler_t::replace));
  // Neither reading succeeded; the error returned is the one from reading the error reply.
  return std::unexpected(Error(std::move(error_reply).error()));
}

void MogClient::store(MogAction action, MogActionResult result) {
  if (const auto* get = std::get_if<MogAction::Get>(&action.value)) {
    if (result.code == 0) {
      // A later successful get of the same type replaces the list stored by an earlier one.
      get_results_.insert_or_assign(get->type, std::move(result).into_vec());
    } else {
      log::debug(kLogTarget, "Unable to get type {} because {} for url {}", get->type,
                 describe_text(result.text), url_.str());
    }
  } else if (std::holds_alternative<MogAction::Create>(action.value)) {
    if (result.code != 0) {
      create_results_.push_back(MogCreateResult::error(action_error(action, result)));
      return;
    }
    auto created = std::move(result).into_vec();
    if (created.empty()) {
      // A success without the object: recorded as a failure rather than trusted.
      create_results_.push_back(MogCreateResult::error(MogActionError{
          .code = 0, .text = "Create result holds no object", .type = action.type()}));
      return;
    }
    create_results_.push_back(MogCreateResult::success(std::move(created.front())));
  } else if (result.code == 0) {
    modify_results_.push_back(MogModifyResult{MogModifyResult::Success{}});
  } else {
    modify_results_.push_back(MogModifyResult{action_error(action, result)});
  }
}

MogClientBuilder& MogClientBuilder::url(utils::Url value) {
  url_ = std::move(value);
  return *this;
}

MogClientBuilder& MogClientBuilder::token(std::string value) {
  token_ = std::move(value);
  return *this;
}

MogClientBuilder& MogClientBuilder::x_ombrex_token(std::string value) {
  x_ombrex_token_ = std::move(value);
  return *this;
}

MogClientBuilder& MogClientBuilder::x_ombrex_location(utils::Url value) {
  x_ombrex_location_ = std::move(value);
  return *this;
}

MogClientBuilder& MogClientBuilder::universe(std::string value) {
  universe_ = std::move(value);
  return *this;
}

MogClientBuilder& MogClientBuilder::project(std::string value) {
  project_ = std::move(value);
  return *this;
}

std::expected<MogClient, MogClientBuilderError> MogClientBuilder::build() const {
  // Required fields are checked in this order, so with both missing the error names url.
  if (!url_) {
    return std::unexpected(MogClientBuilderError::uninitialized_field("url"));
  }
  if (!token_) {
    return std::unexpected(MogClientBuilderError::uninitialized_field("token"));
  }
  MogClient client(*url_, *token_);
  client.x_ombrex_token_ = x_ombrex_token_;
  client.x_ombrex_location_ = x_ombrex_location_;
  client.universe_ = universe_;
  client.project_ = project_;
  return client;
}

}  // namespace zv::client::mog
