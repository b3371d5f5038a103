/*
 * Builds RawRequestArgs step by step. RawRequestArgs::builder presets the method and URL. Each
 * setter stores one optional member and returns the builder, so calls can be chained. build copies
 * the members out once the method and URL are both set.
 */
#include "client/src/raw_request_args.hpp"

namespace zv::client {

RawRequestArgsBuilder RawRequestArgs::builder(HttpMethod method, utils::Url url) {
  RawRequestArgsBuilder builder;
  builder.method(method).url(std::move(url));
  return builder;
}

RawRequestArgsBuilder& RawRequestArgsBuilder::method(HttpMethod value) {
  method_ = value;
  return *this;
}

RawRequestArgsBuilder& RawRequestArgsBuilder::url(utils::Url value) {
  url_ = std::move(value);
  return *this;
}

RawRequestArgsBuilder& RawRequestArgsBuilder::headers(TextPairs value) {
  headers_ = std::move(value);
  return *this;
}

RawRequestArgsBuilder& RawRequestArgsBuilder::qparams(TextPairs value) {
  qparams_ = std::move(value);
  return *this;
}

RawRequestArgsBuilder& RawRequestArgsBuilder::body(std::string value) {
  body_ = std::move(value);
  return *this;
}

RawRequestArgsBuilder& RawRequestArgsBuilder::timeout(utils::Duration value) {
  timeout_ = value;
  return *this;
}

// The method is checked before the URL, so a builder with neither set reports "method". build is
// const and copies every member, so one builder can produce several identical argument sets.
std::expected<RawRequestArgs, RawRequestArgsBuilderError> RawRequestArgsBuilder::build() const {
  if (!method_) {
    return std::unexpected(RawRequestArgsBuilderError::uninitialized_field("method"));
  }
  if (!url_) {
    return std::unexpected(RawRequestArgsBuilderError::uninitialized_field("url"));
  }
  return RawRequestArgs{
      .method = *method_,
      .url = *url_,
      .headers = headers_,
      .qparams = qparams_,
      .body = body_,
      .timeout = timeout_,
  };
}

}  // namespace zv::client
