#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "utils/src/error.hpp"

#include <curl/curl.h>

namespace zv::circonus {

// TrapReply: the status of a reply and, for a non-success status, the start of its body.
struct TrapReply {
  long status = 0;
  std::string body;
};

// TrapClient: the reporter's HTTP client: one reused libcurl easy handle, owned by the one
// thread that reports, so no connection cache is shared between threads.
class TrapClient {
 public:
  // The most of a rejection's body that is kept; the rest is read and dropped.
  static constexpr std::size_t kMaxBodyKept = 4096;

  static Result<TrapClient> create();

  // PUTs `json` to `url`. A reply with a 2xx status counts as soon as its status line is
  // in: its body is not kept, and a failure while it streams in does not turn it into an
  // error. Any other reply needs its whole body (up to kMaxBodyKept bytes kept).
  Result<TrapReply> put_json(const std::string& url, std::string_view json,
                             std::chrono::milliseconds timeout);

 private:
  struct CurlDeleter {
    void operator()(CURL* handle) const;
  };

  explicit TrapClient(CURL* handle) : handle_(handle) {}

  std::unique_ptr<CURL, CurlDeleter> handle_;
};

// True for the statuses that mean the trap took the report: 200 to 299.
bool is_success_status(long status);

}  // namespace zv::circonus
