#pragma once

#include "client/src/json_helpers.hpp"
#include "utils/src/json/json_reader.hpp"
#include "utils/src/url.hpp"

namespace zv::client {

// RequestUrl: an absolute URL read from a JSON string, as the configuration names the
// servers a service talks to.
struct RequestUrl {
  utils::Url inner;
  bool operator==(const RequestUrl&) const = default;
};

// Rejects text that is not an absolute URL with "a string representing a valid url".
json::ReadResult<RequestUrl> read_request_url(const json::Json& value);

void to_json(OrderedJson& out, const RequestUrl& value);

}  // namespace zv::client
