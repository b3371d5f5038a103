#include "client/src/http_client.hpp"

#include <algorithm>
#include <climits>
#include <utility>

#include "client/src/curl_handle_pool.hpp"
#include "utils/src/ascii_case.hpp"
#include "utils/src/curl_global.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

namespace zv::client {
namespace {

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// BodySink collects the answer's body up to the client's limit.
struct BodySink {
  std::string body;
  std::size_t limit = 0;
  bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<BodySink*>(user);
  const std::size_t bytes = size * count;
  if (bytes > sink.limit - sink.body.size()) {
    sink.too_large = true;
    return 0;  // makes libcurl stop the transfer
  }
  sink.body.append(data, bytes);
  return bytes;
}

bool is_token_char(unsigned char c) {
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  return c > 0x20 && c < 0x7f && kSeparators.find(static_cast<char>(c)) == std::string_view::npos;
}

// Names must be tokens and values must not hold line breaks: a value taken from a caller must
// never be able to add headers or a second request.
Result<void> check_header(std::string_view name, std::string_view value) {
  if (name.empty() || !std::ranges::all_of(name, [](char c) { return is_token_char(c); })) {
    return fail(fmt::format("invalid HTTP header name '{}'", name));
  }
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return fail(fmt::format("invalid value of HTTP header '{}'", name));
  }
  return {};
}

bool has_header(std::span<const std::pair<std::string, std::string>> headers,
                std::string_view name) {
  return std::ranges::any_of(headers, [name](const auto& header) {
    return utils::equals_ignoring_ascii_case(header.first, name);
  });
}

bool sends_body(const HttpRequest& request) {
  return request.body.has_value() || request.method == HttpMethod::Post ||
         request.method == HttpMethod::Put || request.method == HttpMethod::Patch;
}

Result<HeaderList> build_headers(const HttpRequest& request) {
  HeaderList list;
  const auto append = [&list](const std::string& line) -> Result<void> {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) {
      return fail("out of memory building request headers");
    }
    list.release();
    list.reset(grown);
    return {};
  };
  for (const auto& [name, value] : request.headers) {
    ZV_TRY(check_header(name, value));
    // libcurl drops "Name:" and sends "Name;" as a header with an empty value.
    ZV_TRY(append(value.empty() ? name + ";" : name + ": " + value));
  }
  // Both only concern a body; a request without one (every configuration request) is spared
  // the list and libcurl the comparisons with it.
  if (!sends_body(request)) {
    return list;
  }
  // libcurl would label every body as a form; the body goes out without a type of its own.
  if (!has_header(request.headers, "Content-Type")) {
    ZV_TRY(append("Content-Type:"));
  }
  // No "Expect: 100-continue" round trip before a large body.
  if (!has_header(request.headers, "Expect")) {
    ZV_TRY(append("Expect:"));
  }
  return list;
}

void set_method_and_body(CURL* handle, const HttpRequest& request) {
  const bool with_body = sends_body(request);
  if (request.method == HttpMethod::Head) {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else if (request.method == HttpMethod::Get && !with_body) {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else if (request.method != HttpMethod::Post) {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method_name(request.method).data());
  }
  if (with_body) {
    const std::string_view body = request.body.value_or(std::string_view());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data() != nullptr ? body.data() : "");
  }
}

long timeout_millis(utils::Duration timeout) {
  // libcurl reads 0 as "no limit": the shortest limit it takes is one millisecond.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  return static_cast<long>(std::clamp<std::int64_t>(millis, 1, LONG_MAX));
}

// The URL as errors and logs show it: its query carries session tokens, so it is left out.
std::string_view without_query(std::string_view url) {
  return url.substr(0, url.find_first_of("?#"));
}

}  // namespace

HttpClient::HttpClient(HttpClientOptions options, std::unique_ptr<CurlSharedCaches> shared,
                       std::unique_ptr<CurlHandlePool> pool)
    : options_(std::move(options)), shared_(std::move(shared)), pool_(std::move(pool)) {}

HttpClient::~HttpClient() = default;

Result<std::shared_ptr<const HttpClient>> HttpClient::create(HttpClientOptions options) {
  utils::init_curl_global();
  auto shared = ZV_TRY(CurlSharedCaches::create());
  auto pool = std::make_unique<CurlHandlePool>(shared->get(), options.max_idle_handles);
  return std::shared_ptr<const HttpClient>(
      new HttpClient(std::move(options), std::move(shared), std::move(pool)));
}

Result<RawResponse> HttpClient::send(const HttpRequest& request) const {
  const std::string url(request.url);
  const HeaderList headers = ZV_TRY(build_headers(request));
  char error_text[CURL_ERROR_SIZE] = {};
  BodySink sink{.body = {}, .limit = options_.max_body_bytes};
  // Declared last, so that the handle is returned (and its pointers into the buffers above
  // cleared) before those buffers go away.
  auto lease = ZV_TRY(pool_->checkout());
  CURL* handle = lease.get();

  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, options_.max_redirects);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                   timeout_millis(request.timeout.value_or(options_.timeout)));
  const long verify = options_.accept_invalid_certs ? 0L : 1L;
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, verify);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, verify == 0L ? 0L : 2L);
  curl_easy_setopt(
      handle, CURLOPT_MAXFILESIZE_LARGE,
      static_cast<curl_off_t>(std::min<std::size_t>(options_.max_body_bytes, LLONG_MAX)));
  set_method_and_body(handle, request);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);

  const CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK) {
    std::string detail;
    if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
      detail = fmt::format("response body is larger than {} bytes", options_.max_body_bytes);
    } else {
      detail = error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code);
    }
    return fail(fmt::format("error sending request for url ({}): {}", without_query(url), detail));
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return RawResponse{.body = std::move(sink.body), .status = status};
}

}  // namespace zv::client
