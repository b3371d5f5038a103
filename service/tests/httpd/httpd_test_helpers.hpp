#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "service/src/httpd/http_message.hpp"

#include <gtest/gtest.h>

// Driving request handlers without a socket.
namespace zv::service::httpd::testing {

inline HttpRequest make_request(std::string method, std::string path, HeaderList headers = {},
                                std::string query = "", std::string body = "") {
  HttpRequest request;
  request.method = std::move(method);
  request.path = std::move(path);
  request.headers = std::move(headers);
  request.query = std::move(query);
  request.body = std::move(body);
  return request;
}

// ResponseCapture: a Responder that keeps what it is given, for handlers that answer from
// another thread.
class ResponseCapture {
 public:
  Responder responder() {
    return [state = state_](HttpResponse response) {
      std::lock_guard lock(state->mutex);
      state->calls += 1;
      state->response = std::move(response);
      state->done.notify_all();
    };
  }

  // The response, waiting for it for a while; a missing response fails the test.
  HttpResponse wait() {
    std::unique_lock lock(state_->mutex);
    if (!state_->done.wait_for(lock, std::chrono::seconds(10),
                               [&] { return state_->response.has_value(); })) {
      ADD_FAILURE() << "no response";
      return HttpResponse{0, {}, {}};
    }
    return *state_->response;
  }

  int calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<HttpResponse> response;
    int calls = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Sends one request through `handler` and returns its response.
template <class Handler>
HttpResponse call(const Handler& handler, HttpRequest request) {
  ResponseCapture capture;
  handler(std::move(request), capture.responder());
  return capture.wait();
}

}  // namespace zv::service::httpd::testing
