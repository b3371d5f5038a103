/*
 * Wraps one libcurl easy handle. perform sets every option it uses, runs the transfer
 * synchronously, and collects the body and headers through two callbacks into the returned
 * CurlResponse. Options left on the handle by an earlier request are set again on each call.
 * Pointers to per-call data are cleared once the transfer ends. curl uses a one-shot client for
 * each request.
 */
#include "testsupport/src/curl_client.hpp"

#include <algorithm>

#include "utils/src/ascii_case.hpp"

#include <curl/curl.h>

namespace zv::testing {

namespace {

// libcurl delivers size*count bytes at a time. Returning that same count tells it every byte was
// taken, and any other count aborts the transfer.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Lines with no colon, such as the status line and the blank line at the end, are skipped. For
// example, "Content-Type: text/html\r\n" is stored as "content-type" → "text/html". When a header
// repeats, the last value wins.
std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* target) {
  const std::string_view line(data, size * count);
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    const std::string name = utils::ascii_lower(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) {
      value.remove_suffix(1);
    }
    (*static_cast<std::map<std::string, std::string>*>(target))[name] = value;
  }
  return size * count;
}

}  // namespace

CurlClient::CurlClient() : easy_(curl_easy_init()) {}

CurlClient::~CurlClient() {
  curl_easy_cleanup(static_cast<CURL*>(easy_));
}

CurlResponse CurlClient::perform(const CurlRequest& request) {
  CURL* easy = static_cast<CURL*>(easy_);
  CurlResponse response;
  char error[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  for (const std::string& header : request.headers) {
    headers = curl_slist_append(headers, header.c_str());
  }
  // For HEAD, NOBODY keeps libcurl from waiting for a body.
  const bool head = request.method == "HEAD";
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOBODY, head ? 1L : 0L);
  if (request.body) {
    // The size is set explicitly so that a body containing NUL bytes is sent whole. The body
    // buffer stays in the caller's request for the whole transfer.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body->size()));
  } else if (!head) {
    // HTTPGET turns a POST left on the reused handle back into a GET.
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  // The custom verb then names the method on the request line in every case, including GET and
  // POST.
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, request.http_version);
  // Peer and host verification are off, so the tests' own certificates are accepted.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
  // NOSIGNAL lets the client run on any thread, and each transfer is limited to ten seconds.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &collect_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &response.headers);
  // A nonzero curl_code marks a transport failure, with the reason in error. Status then stays at
  // whatever getinfo reports, which is 0 when no response arrived.
  response.curl_code = curl_easy_perform(easy);
  response.error = error;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
  curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &response.http_version);
  // The header list is freed next and the error buffer is local, so the handle must not keep
  // pointers to either.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(headers);
  return response;
}

CurlResponse curl(const CurlRequest& request) {
  return CurlClient().perform(request);
}

}  // namespace zv::testing
