#pragma once

#include <exception>
#include <memory>
#include <utility>

#include "service/src/httpd/http_message.hpp"
#include "service/src/httpd/transport/io_context_pool.hpp"
#include "service/src/httpd/transport/session_context.hpp"
#include "utils/src/log.hpp"

#include <boost/asio/post.hpp>

namespace zv::service::httpd {

// SessionResponder: the Responder of one request of a session. It brings the response back to
// the session's I/O context (at once when already on it). One that is dropped without being called
// answers 500, so that no request waits forever for a handler that lost it.
template <class Session, class Key>
class SessionResponder {
 public:
  SessionResponder(std::shared_ptr<IoContextPool> io_contexts, std::shared_ptr<Session> session,
                   Key key)
      : io_contexts_(std::move(io_contexts)), session_(std::move(session)), key_(key) {}
  SessionResponder(SessionResponder&& other) noexcept = default;
  SessionResponder& operator=(SessionResponder&&) = delete;
  ~SessionResponder() {
    if (session_) {
      deliver(HttpResponse::with_body(500, "text/plain; charset=utf-8", "Internal Server Error"));
    }
  }

  void operator()(HttpResponse response) { deliver(std::move(response)); }

 private:
  void deliver(HttpResponse response) {
    std::shared_ptr<Session> session = std::move(session_);
    if (!session) {
      return;
    }
    if (session->executor().running_in_this_thread()) {
      session->complete(key_, std::move(response));
      return;
    }
    const Executor executor = session->executor();
    boost::asio::post(executor, [session = std::move(session), key = key_,
                                 response = std::move(response)]() mutable {
      session->complete(key, std::move(response));
    });
  }

  // Declared first so that it is released last, after the session.
  std::shared_ptr<IoContextPool> io_contexts_;
  std::shared_ptr<Session> session_;  // null once delivered or moved from
  Key key_;
};

// Calls the server's handler for one request of `session`; `key` names the request within it.
// A handler that throws gets its request answered with 500.
template <class Session, class Key>
void call_handler(const SessionContext& context, std::shared_ptr<Session> session, Key key,
                  HttpRequest request) {
  Responder responder(
      SessionResponder<Session, Key>(context.io_contexts.lock(), std::move(session), key));
  try {
    context.handler(std::move(request), std::move(responder));
  } catch (const std::exception& e) {
    log::error("zv_service::httpd", "Request handler failed: {}", e.what());
  }
}

}  // namespace zv::service::httpd
