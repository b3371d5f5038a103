#pragma once

#include <string>

namespace zv::client {

// RawResponse: an answer as received: every byte of its body and its status code. Callers
// read the body whatever the status is: query-server errors are told by the body alone.
struct RawResponse {
  std::string body;
  long status = 0;
  bool operator==(const RawResponse&) const = default;
};

}  // namespace zv::client
