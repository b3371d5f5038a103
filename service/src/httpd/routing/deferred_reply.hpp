#pragma once

#include <expected>
#include <optional>

#include "service/src/httpd/http_message.hpp"
#include "service/src/httpd/routing/rejection.hpp"

namespace zv::service::httpd {

// DeferredReply: the answer to a request whose handler finishes after it has returned (a
// deferred route, which may wait for something without holding a thread). It answers once,
// from any thread; one that goes away without having answered sends 500, so that a request
// whose work was dropped (a throwing handler, a queue torn down) still gets its answer.
class DeferredReply {
 public:
  explicit DeferredReply(Responder responder) : responder_(std::move(responder)) {}
  DeferredReply(DeferredReply&& other) noexcept;
  DeferredReply& operator=(DeferredReply&& other) noexcept;
  DeferredReply(const DeferredReply&) = delete;
  DeferredReply& operator=(const DeferredReply&) = delete;
  ~DeferredReply();

  // Answers with the response, or with the rejection's recovered answer; a second call does
  // nothing.
  void send(std::expected<HttpResponse, Rejection> result);

  bool answered() const { return !responder_.has_value(); }

 private:
  void abandon();

  std::optional<Responder> responder_;  // empty once answered or moved from
};

}  // namespace zv::service::httpd
