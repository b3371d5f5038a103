#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/src/builder_error.hpp"
#include "client/src/http_method.hpp"
#include "utils/src/time_helpers.hpp"
#include "utils/src/url.hpp"

namespace zv::client {

// Name/value text pairs, kept in order (headers, query pairs).
using TextPairs = std::vector<std::pair<std::string, std::string>>;

using RawRequestArgsBuilderError = BuilderError<struct RawRequestArgsTag>;
class RawRequestArgsBuilder;

// RawRequestArgs: one request to a query server. `url` is the full URL without `qparams`,
// which are appended to its query; `body` goes out without a content type of its own;
// `timeout` bounds the whole request (the client's default applies when absent).
struct RawRequestArgs {
  HttpMethod method = HttpMethod::Get;
  utils::Url url;
  std::optional<TextPairs> headers;
  std::optional<TextPairs> qparams;
  std::optional<std::string> body;
  std::optional<utils::Duration> timeout;

  // A builder with `method` and `url` set.
  static RawRequestArgsBuilder builder(HttpMethod method, utils::Url url);
};

// RawRequestArgsBuilder: RawRequestArgs one member at a time; `method` and `url` are required.
class RawRequestArgsBuilder {
 public:
  RawRequestArgsBuilder& method(HttpMethod value);
  RawRequestArgsBuilder& url(utils::Url value);
  RawRequestArgsBuilder& headers(TextPairs value);
  RawRequestArgsBuilder& qparams(TextPairs value);
  RawRequestArgsBuilder& body(std::string value);
  RawRequestArgsBuilder& timeout(utils::Duration value);

  std::expected<RawRequestArgs, RawRequestArgsBuilderError> build() const;

 private:
  std::optional<HttpMethod> method_;
  std::optional<utils::Url> url_;
  std::optional<TextPairs> headers_;
  std::optional<TextPairs> qparams_;
  std::optional<std::string> body_;
  std::optional<utils::Duration> timeout_;
};

}  // namespace zv::client
