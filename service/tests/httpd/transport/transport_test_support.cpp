/*
 * Provides the shared pieces of the transport tests: options for a loopback server, an echo
 * handler that can delay, drop, throw or send a large body, a TestServer that runs HttpServer::run
 * on its own thread, a raw TCP client with a read buffer, a parser that cuts HTTP/1.1 responses
 * out of raw bytes, and throw-away TLS files. EchoHandler keeps its counters in a State reached
 * through a shared_ptr, which each returned handler and each pending "/slow" callback also hold.
 * RawSocket's read methods share one buffer: read_until, wait_closed and receive-based loops fill
 * it, and read_until_closed drains it.
 */
#include "service/tests/httpd/transport/transport_test_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

#include "testsupport/src/self_signed_certificate.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace zv::service::httpd::transport_testing {

// Port 0 leaves the choice of port to the system; tests learn it through TestServer::port().
HttpServerOptions test_options() {
  HttpServerOptions options;
  options.host = "127.0.0.1";
  options.port = 0;
  options.io_threads = 2;
  options.read_timeout = 2s;
  options.accept_retry_delay = 20ms;
  return options;
}

// Joins every thread that respond_after started, so destruction waits until each delayed response
// has been handed on, up to its full delay.
DelayedResponses::~DelayedResponses() {
  std::lock_guard lock(mutex_);
  for (std::thread& thread : threads_) {
    thread.join();
  }
}

// Each call starts one thread; the response is moved into it and given to the responder only after
// the sleep.
void DelayedResponses::respond_after(std::chrono::milliseconds delay, Responder responder,
                                     HttpResponse response) {
  std::lock_guard lock(mutex_);
  threads_.emplace_back(
      [delay, responder = std::move(responder), response = std::move(response)]() mutable {
        std::this_thread::sleep_for(delay);
        responder(std::move(response));
      });
}

// For GET on "/a" with query "x=1" and an empty body, the body is "GET /a?x=1\n"; a request
// without a host header gets an empty x-echo-host.
HttpResponse echo_response(const HttpRequest& request) {
  HttpResponse response = HttpResponse::with_body(
      200, "text/plain",
      request.method + " " + request.path + "?" + request.query + "\n" + request.body);
  response.set_header("x-echo-http2", request.http2 ? "true" : "false");
  response.set_header("x-echo-overflowed", request.body_overflowed ? "true" : "false");
  response.set_header("x-echo-remote", request.remote_address);
  response.set_header("x-echo-host", std::string(request.header("host").value_or("")));
  return response;
}

// Shared by the EchoHandler, every handler it returns and every pending "/slow" callback, so the
// counters stay valid while any of them lives.
struct EchoHandler::State {
  DelayedResponses delayed;
  std::mutex mutex;
  std::size_t outstanding = 0;
  std::size_t max_outstanding = 0;
};

EchoHandler::EchoHandler() : state_(std::make_shared<State>()) {}

RequestHandler EchoHandler::handler() {
  return [state = state_](HttpRequest request, Responder responder) {
    // Returns without calling the responder, so this request is never answered by the handler.
    if (request.path == "/drop") {
      return;
    }
    if (request.path == "/throw") {
      throw std::runtime_error("handler failure");
    }
    if (request.path == "/big") {
      responder(HttpResponse::with_body(200, "text/plain", std::string(kBigBodySize, 'x')));
      return;
    }
    // Any path other than the four special ones is echoed at once on the calling thread.
    if (request.path != "/slow") {
      responder(echo_response(request));
      return;
    }
    {
      // Only "/slow" requests are counted; three that arrive within 300 ms of each other push the
      // peak to 3.
      std::lock_guard lock(state->mutex);
      state->outstanding += 1;
      state->max_outstanding = std::max(state->max_outstanding, state->outstanding);
    }
    state->delayed.respond_after(
        300ms,
        [state, responder = std::move(responder)](HttpResponse response) mutable {
          {
            std::lock_guard lock(state->mutex);
            // Decremented before the response goes out, under the same mutex that
            // max_outstanding() reads.
            state->outstanding -= 1;
          }
          responder(std::move(response));
        },
        echo_response(request));
  };
}

std::size_t EchoHandler::max_outstanding() const {
  std::lock_guard lock(state_->mutex);
  return state_->max_outstanding;
}

// Bind failures throw with the error's debug text; the serving thread captures this and writes
// run()'s result into outcome_.
TestServer::TestServer(RequestHandler handler, HttpServerOptions options) {
  auto server = HttpServer::bind(std::move(options), std::move(handler));
  if (!server) {
    throw std::runtime_error("test server: " + server.error().debug());
  }
  // Assigned before the thread starts, so run() never sees an empty pointer.
  server_ = std::move(*server);
  thread_ = std::thread([this] { outcome_ = server_->run(); });
}

TestServer::~TestServer() {
  (void)stop();
}

// A second call finds the thread already joined and returns the stored outcome again; after the
// join outcome_ holds run()'s result, and value_or only covers a never-set outcome.
Result<void> TestServer::stop() {
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
  return outcome_.value_or(Result<void>{});
}

std::string TestServer::url(std::string_view path, bool tls) const {
  return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port()) +
         std::string(path);
}

// Once the delegated constructor finishes the object counts as built, so if connect throws the
// destructor still closes the descriptor.
RawSocket::RawSocket(std::uint16_t port) : RawSocket(unconnected()) {
  connect(port);
}

RawSocket RawSocket::unconnected() {
  RawSocket socket;
  socket.fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket.fd_ < 0) {
    throw std::runtime_error("socket() failed");
  }
  return socket;
}

// The moved-from socket gets -1, so its destructor closes nothing.
RawSocket::RawSocket(RawSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffered_(std::move(other.buffered_)) {}

RawSocket::~RawSocket() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

void RawSocket::connect(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    throw std::runtime_error("connect() failed");
  }
}

// Loops because send may write only part of the data; MSG_NOSIGNAL makes a vanished peer an error
// return instead of SIGPIPE, and both 0 and errors give false.
bool RawSocket::send(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A poll timeout or error returns empty with closed false; recv returning 0 (FIN) or an error such
// as a reset sets closed. At most 16384 bytes come back per call.
std::string RawSocket::receive(std::chrono::milliseconds timeout, bool& closed) {
  pollfd entry{fd_, POLLIN, 0};
  closed = false;
  if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) {
    return {};
  }
  char chunk[16384];
  const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
  if (n <= 0) {
    closed = true;
    return {};
  }
  return std::string(chunk, static_cast<std::size_t>(n));
}

// Starts with whatever earlier reads left in the buffer and empties it; polling in 50 ms slices
// can overshoot the deadline by up to one slice.
std::string RawSocket::read_until_closed(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string all = std::exchange(buffered_, {});
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() < deadline) {
    all += receive(50ms, closed);
  }
  return all;
}

// Returns the whole buffer, including bytes after text, without consuming it; it also returns on
// close or deadline without text, so callers must check the result.
std::string RawSocket::read_until(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool closed = false;
  while (buffered_.find(text) == std::string::npos && !closed &&
         std::chrono::steady_clock::now() < deadline) {
    buffered_ += receive(50ms, closed);
  }
  return buffered_;
}

// Bytes that arrive while waiting are kept in the buffer rather than thrown away.
bool RawSocket::wait_closed(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() < deadline) {
    buffered_ += receive(50ms, closed);
  }
  return closed;
}

// SO_LINGER on with zero time makes close send RST; fd_ becomes -1 so the destructor does not
// close it again.
void RawSocket::abort() {
  const linger reset{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
  ::close(std::exchange(fd_, -1));
}

// Stops at the first bytes that do not begin with "HTTP/1.1 " or whose head is incomplete. For
// "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nhi", status is 200 and body "hi". The header match
// is case-sensitive and lowercase; without it the body is empty and parsing resumes right after
// the head. A body shorter than its length is returned short.
std::vector<RawResponse> parse_responses(std::string_view wire) {
  std::vector<RawResponse> responses;
  while (wire.starts_with("HTTP/1.1 ")) {
    const auto head_end = wire.find("\r\n\r\n");
    if (head_end == std::string_view::npos) {
      break;
    }
    RawResponse response;
    response.head = wire.substr(0, head_end + 4);
    // Offset 9 skips "HTTP/1.1 " to the three status digits.
    response.status = std::stoi(response.head.substr(9, 3));
    wire.remove_prefix(head_end + 4);
    const auto length_at = response.head.find("content-length: ");
    if (length_at != std::string::npos) {
      const std::size_t length =
          std::min<std::size_t>(std::stoul(response.head.substr(length_at + 16)), wire.size());
      response.body = wire.substr(0, length);
      wire.remove_prefix(length);
    }
    responses.push_back(std::move(response));
  }
  return responses;
}

// The key file gets the PKCS#1 form; the PKCS#8 form is only returned as text.
TlsFiles make_tls_files(const zv::testing::TempDir& dir) {
  const zv::testing::SelfSignedCertificate certificate;
  TlsFiles files;
  files.cert_pem = certificate.certificate_pem();
  files.pkcs1_key_pem = certificate.pkcs1_key_pem();
  files.pkcs8_key_pem = certificate.pkcs8_key_pem();
  files.cert = dir.write("cert.pem", files.cert_pem);
  files.key = dir.write("key.pem", files.pkcs1_key_pem);
  return files;
}

}  // namespace zv::service::httpd::transport_testing
