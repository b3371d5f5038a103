#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "client/src/raw_request_args.hpp"
#include "client/src/raw_response.hpp"
#include "utils/src/error.hpp"

namespace zv::client {

// Middleware: a step every query-server request passes before it is sent. It may change the
// request, answer it itself (a response), fail it (an error) or let it pass (no value).
// Middlewares are shared between threads, so `intercept` must be safe to call concurrently.
class Middleware {
 public:
  virtual ~Middleware() = default;
  virtual Result<std::optional<RawResponse>> intercept(RawRequestArgs& args) const = 0;
};

using Middlewares = std::vector<std::shared_ptr<const Middleware>>;

}  // namespace zv::client
