#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "testsupport/src/loopback_listener.hpp"
#include "utils/src/unique_fd.hpp"

namespace zv::testing {

// RecordingHttpServer: a small HTTP/1.1 server on 127.0.0.1 (a free port) for client tests.
// It records every request (bodies by Content-Length or chunked) and answers each with the
// scripted reply (the one set for the request's path, else the common one), one connection at
// a time, closing the connection after the reply. With keep-alive on, connections stay open
// for further requests, each served on its own thread.
class RecordingHttpServer {
 public:
  // Request: one request as received.
  struct Request {
    std::string method;
    std::string target;  // path and query, as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (compared without case).
    std::optional<std::string> header(std::string_view name) const;
    // The target without its query.
    std::string_view path() const;
  };

  // Reply: the scripted answer; Content-Length and "Connection: close" are added.
  struct Reply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Sent exactly as it is instead of the answer above (garbage, truncated answers).
    std::optional<std::string> raw;
    // How long the server waits before answering (cut short when the server stops).
    std::chrono::milliseconds delay{0};
  };

  RecordingHttpServer();  // listening once constructed
  ~RecordingHttpServer();
  RecordingHttpServer(const RecordingHttpServer&) = delete;
  RecordingHttpServer& operator=(const RecordingHttpServer&) = delete;

  std::uint16_t port() const { return listener_.port(); }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "/") const;

  // The reply to every request from now on (200 with an empty body until set), except on the
  // paths given a reply of their own.
  void set_reply(Reply reply);
  // The reply to requests whose path (the target without its query) is exactly `path`, from
  // now on; lets one server play several endpoints.
  void set_reply_for(std::string path, Reply reply);
  // The requests received so far, in order; a request is recorded before it is answered.
  std::vector<Request> requests() const;
  // The requests received so far whose path is exactly `path`, in order.
  std::vector<Request> requests_to(std::string_view path) const;

  // Keeps connections open after a reply (set before the requests it should apply to).
  void set_keep_alive(bool keep_alive) { keep_alive_ = keep_alive; }
  // The connections accepted so far.
  std::size_t connection_count() const { return connection_count_; }

 private:
  void serve();
  void handle(utils::UniqueFd connection);
  // Waits up to `delay`; false when the server stops meanwhile.

  LoopbackListener listener_;
  mutable std::mutex mutex_;
  Reply reply_;
  std::map<std::string, Reply, std::less<>> path_replies_;
  std::vector<Request> requests_;
  std::atomic<bool> keep_alive_ = false;
  std::atomic<std::size_t> connection_count_ = 0;
  std::vector<std::thread> connection_threads_;  // keep-alive connections; only serve() adds
  std::thread thread_;
};

}  // namespace zv::testing
