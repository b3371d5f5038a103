/*
 * Wraps one libcurl easy handle for PUTting JSON. create() calls utils::init_curl_global() before
 * making the handle. put_json() resets the handle, sets every option afresh, performs the request,
 * then clears the options that point at its own stack. The write callback keeps body bytes only
 * while the status is not 2xx, capped at kMaxBodyKept. The status is checked before the transfer
 * result, so a 2xx reply wins even when the transfer failed afterwards.
 */
#include "circonus/src/trap_client.hpp"

#include <algorithm>

#include "utils/src/curl_global.hpp"

#include <fmt/format.h>

namespace zv::circonus {
namespace {

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// BodySink keeps the start of a rejection's body; a success's body is read and dropped.
struct BodySink {
  CURL* handle;
  std::string body;
};

long response_status(CURL* handle) {
  long status = 0;
  // The getinfo result is ignored; without a response the status stays 0, which is not a success.
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<BodySink*>(user);
  const std::size_t bytes = size * count;
  // This is checked for each chunk, and the status line is already parsed by the time body data
  // arrives.
  if (!is_success_status(response_status(sink.handle))) {
    // The body never grows past kMaxBodyKept, so room cannot wrap. Once it is full, chunks append
    // nothing but are still reported as consumed, so libcurl does not abort the transfer.
    const std::size_t room = TrapClient::kMaxBodyKept - sink.body.size();
    sink.body.append(data, std::min(bytes, room));
  }
  return bytes;
}

HeaderList json_headers() {
  curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/json");
  // No "Expect: 100-continue" round trip before a large body.
  list = curl_slist_append(list, "Expect:");
  return HeaderList(list);
}

}  // namespace

void TrapClient::CurlDeleter::operator()(CURL* handle) const {
  curl_easy_cleanup(handle);
}

bool is_success_status(long status) {
  return status >= 200 && status <= 299;
}

Result<TrapClient> TrapClient::create() {
  utils::init_curl_global();
  CURL* handle = curl_easy_init();
  if (handle == nullptr) {
    return fail("Unable to create an HTTP client for metrics");
  }
  return TrapClient(handle);
}

Result<TrapReply> TrapClient::put_json(const std::string& url, std::string_view json,
                                       std::chrono::milliseconds timeout) {
  CURL* handle = handle_.get();
  const HeaderList headers = json_headers();
  if (!headers) {
    return fail("out of memory building request headers");
  }
  char error_text[CURL_ERROR_SIZE] = {};
  BodySink sink{handle, {}};
  curl_easy_reset(handle);  // keeps the connection cache, drops the last call's options
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // Stops libcurl from using signals for its timeouts, which matters in a multi-threaded process.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT");
  // libcurl keeps this pointer rather than a copy, so `json` must outlive perform, which returns
  // within this call.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, json.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json.size()));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);

  const CURLcode code = curl_easy_perform(handle);
  // The buffers set above die with this call.
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);

  const long status = response_status(handle);
  if (is_success_status(status)) {
    return TrapReply{status, {}};
  }
  // Only reached without a 2xx status. A transport error uses libcurl's detailed text when it
  // wrote one, otherwise the generic text for the code.
  if (code != CURLE_OK) {
    return fail(error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code));
  }
  // A complete non-2xx reply is a value, not an error: the caller gets its status and the kept
  // start of its body.
  return TrapReply{status, std::move(sink.body)};
}

}  // namespace zv::circonus
