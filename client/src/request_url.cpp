/*
 * Reads a RequestUrl through utils::read_url and writes it back as the string from the URL's
 * str().
 */
#include "client/src/request_url.hpp"

#include <utility>

namespace zv::client {

json::ReadResult<RequestUrl> read_request_url(const json::Json& value) {
  auto url = ZV_TRY(utils::read_url(value));
  return RequestUrl{std::move(url)};
}

void to_json(OrderedJson& out, const RequestUrl& value) {
  out = value.inner.str();
}

}  // namespace zv::client
