/*
 * Makes sure a deferred request gets one answer. The responder is held in an optional that send
 * and abandon empty before responding. The destructor and move assignment abandon a still-pending
 * responder with a logged 500.
 */
#include "service/src/httpd/routing/deferred_reply.hpp"

#include <utility>

#include "service/src/httpd/routing/error_reply.hpp"
#include "service/src/httpd/routing/route.hpp"
#include "service/src/httpd/routing/router.hpp"
#include "utils/src/log.hpp"

namespace zv::service::httpd {
namespace {

constexpr std::string_view kLogTarget = "zv_service::httpd::deferred_reply";

}  // namespace

DeferredReply::DeferredReply(DeferredReply&& other) noexcept
    : responder_(std::exchange(other.responder_, std::nullopt)) {}

DeferredReply& DeferredReply::operator=(DeferredReply&& other) noexcept {
  if (this != &other) {
    // A request still held here is answered with 500 before the other's responder takes its place.
    abandon();
    responder_ = std::exchange(other.responder_, std::nullopt);
  }
  return *this;
}

DeferredReply::~DeferredReply() {
  abandon();
}

void DeferredReply::send(std::expected<HttpResponse, Rejection> result) {
  if (!responder_) {
    return;
  }
  // Emptied before responding, so a second send, including one reached from within the responder,
  // does nothing.
  Responder responder = std::move(*responder_);
  responder_.reset();
  respond(responder, to_response(std::move(result)));
}

void DeferredReply::abandon() {
  if (!responder_) {
    return;
  }
  // Runs in destructors: nothing may escape.
  try {
    log::error(kLogTarget, "A deferred request was dropped without an answer");
    send(std::unexpected(reject_err(500, "Internal server error", error_code::kInternal)));
  } catch (...) {
    responder_.reset();
  }
}

}  // namespace zv::service::httpd
