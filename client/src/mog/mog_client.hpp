#pragma once

#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "client/src/builder_error.hpp"
#include "client/src/json_helpers.hpp"
#include "client/src/mog/mog_action.hpp"
#include "client/src/mog/mog_objects.hpp"
#include "client/src/mog/mog_result.hpp"
#include "client/src/ombrexd_client.hpp"
#include "utils/src/error.hpp"
#include "utils/src/url.hpp"

namespace zv::client::mog {

using MogClientBuilderError = BuilderError<struct MogClientTag>;
class MogClientBuilder;

// MogClient: one batch of configuration-object actions for one query server: actions are
// added, sent together once with `run_request`, and the results sorted by action kind so that
// callers pick out the objects of each type with `get<T>()`.
class MogClient {
 public:
  // A client addressing the server `url` with the service's session `token` there.
  MogClient(utils::Url url, std::string token) : url_(std::move(url)), token_(std::move(token)) {}
  static MogClientBuilder builder();

  // Adds a get of every object of type T.
  template <MogObject T>
  void fetch_type() {
    actions_.push_back(MogAction::get(std::string(T::mog_type)));
  }
  void add_action(MogAction action) { actions_.push_back(std::move(action)); }

  // {"actions": [...]} with the actions in order.
  OrderedJson build_body() const;

  // Sends the actions and stores the per-action outcomes. A failed get is not an error here:
  // it leaves its type absent.
  Result<void> run_request(const OmbrexdApiClient& api_client);

  // The objects of type T from a successful get, each read as T (the first bad object fails
  // the whole list); no value when no get of T succeeded.
  template <MogObject T>
  Result<std::optional<std::vector<T>>> get() const;

  const std::vector<MogAction>& actions() const { return actions_; }
  const std::unordered_map<std::string, std::vector<json::Json>>& get_results() const {
    return get_results_;
  }
  const std::vector<MogCreateResult>& create_results() const { return create_results_; }
  const std::vector<MogModifyResult>& modify_results() const { return modify_results_; }

 private:
  friend class MogClientBuilder;

  TextPairs query_pairs() const;
  TextPairs headers() const;
  Result<MogResult> read_answer(const json::Json& answer) const;
  void store(MogAction action, MogActionResult result);

  utils::Url url_;
  std::string token_;
  std::vector<MogAction> actions_;
  std::unordered_map<std::string, std::vector<json::Json>> get_results_;
  std::vector<MogCreateResult> create_results_;
  std::vector<MogModifyResult> modify_results_;
  std::optional<std::string> x_ombrex_token_;
  std::optional<utils::Url> x_ombrex_location_;
  std::optional<std::string> universe_;
  std::optional<std::string> project_;
};

// MogClientBuilder: a MogClient with the optional members set; `url` and `token` are required.
class MogClientBuilder {
 public:
  MogClientBuilder& url(utils::Url value);
  MogClientBuilder& token(std::string value);
  // The caller's token and location, passed on in headers (only when both are set).
  MogClientBuilder& x_ombrex_token(std::string value);
  MogClientBuilder& x_ombrex_location(utils::Url value);
  MogClientBuilder& universe(std::string value);
  MogClientBuilder& project(std::string value);

  std::expected<MogClient, MogClientBuilderError> build() const;

 private:
  std::optional<utils::Url> url_;
  std::optional<std::string> token_;
  std::optional<std::string> x_ombrex_token_;
  std::optional<utils::Url> x_ombrex_location_;
  std::optional<std::string> universe_;
  std::optional<std::string> project_;
};

template <MogObject T>
Result<std::optional<std::vector<T>>> MogClient::get() const {
  const auto found = get_results_.find(std::string(T::mog_type));
  if (found == get_results_.end()) {
    return std::nullopt;
  }
  std::vector<T> objects;
  objects.reserve(found->second.size());
  for (std::size_t index = 0; index < found->second.size(); ++index) {
    auto object = T::read(found->second[index]);
    if (!object) {
      return std::unexpected(Error(std::move(object).error().within_index(index)));
    }
    objects.push_back(std::move(*object));
  }
  return objects;
}

}  // namespace zv::client::mog
