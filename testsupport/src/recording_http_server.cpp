/*
 * Runs a loopback HTTP/1.1 test server. serve() runs on its own thread, accepts connections from
 * the LoopbackListener and hands each one to handle(), either inline or, with keep-alive on, on a
 * thread kept in connection_threads_. handle() reads requests through a ConnectionReader, whose
 * buffer carries leftover bytes from one read into the next, and parses them with read_request.
 * Under mutex_ it picks the reply for the path (falling back to reply_) and records the request;
 * it then waits out the reply's delay and sends the rendered text. Every wait also watches the
 * listener's stop event, so the destructor can stop the listener and then join every thread.
 */
#include "testsupport/src/recording_http_server.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "utils/src/ascii_case.hpp"

namespace zv::testing {
namespace {

// A stuck client fails its test instead of hanging the server.
constexpr int kIoTimeoutMs = 5000;

// Strips spaces and tabs at both ends, so "  x \t" becomes "x"; an empty or all-blank text gives
// an empty view, which keeps find_last_not_of below from ever returning npos.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// True when `fd` has data; false on time-out, or as soon as `stop_fd` is signalled.
bool wait_readable(int fd, int stop_fd, int timeout_ms) {
  // The stop event is polled beside the connection; a signalled stop wins even when data arrived
  // too, and a poll error counts like a time-out.
  pollfd entries[] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  return ::poll(entries, 2, timeout_ms) > 0 && (entries[1].revents & POLLIN) == 0;
}

// Loops because send may take only part of the data; it gives up quietly on error or a closed
// peer, and MSG_NOSIGNAL keeps a vanished client from raising SIGPIPE.
void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) {
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// ConnectionReader reads one request off a connection, with a time-out on every read.
class ConnectionReader {
 public:
  ConnectionReader(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {}

  // The text up to `delimiter`, which is consumed too.
  std::optional<std::string> read_until(std::string_view delimiter) {
    std::size_t found;
    // Refills until the delimiter appears anywhere in the buffer; bytes after it stay buffered, so
    // a body received in the same recv as its head is not lost.
    while ((found = buffer_.find(delimiter)) == std::string::npos) {
      if (!fill()) {
        return std::nullopt;
      }
    }
    std::string text = buffer_.substr(0, found);
    buffer_.erase(0, found + delimiter.size());
    return text;
  }

  // Exactly `size` bytes, reading more as needed; nullopt when the peer closes, a read times out
  // or the server stops first. A size of zero returns an empty string without reading.
  std::optional<std::string> read_exact(std::size_t size) {
    while (buffer_.size() < size) {
      if (!fill()) {
        return std::nullopt;
      }
    }
    std::string text = buffer_.substr(0, size);
    buffer_.erase(0, size);
    return text;
  }

 private:
  // Appends what one recv returns, at most 4096 bytes; false on time-out, stop, error or end of
  // stream, and each caller then gives up on the request.
  bool fill() {
    if (!wait_readable(fd_, stop_fd_, kIoTimeoutMs)) {
      return false;
    }
    char chunk[4096];
    const ssize_t received = ::recv(fd_, chunk, sizeof chunk, 0);
    if (received <= 0) {
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(received));
    return true;
  }

  int fd_;
  int stop_fd_;
  // Bytes received but not yet handed out by read_until or read_exact.
  std::string buffer_;
};

// Decodes a chunked body: each size line is read as hex ("1a" is 26 bytes), each chunk's data is
// followed by its own CRLF, and a size of zero ends the data. strtoul stops at the first non-hex
// character, so chunk extensions after the size are ignored.
std::optional<std::string> read_chunked_body(ConnectionReader& reader) {
  std::string body;
  while (true) {
    const auto size_line = reader.read_until("\r\n");
    if (!size_line) {
      return std::nullopt;
    }
    const std::size_t size = std::strtoul(size_line->c_str(), nullptr, 16);
    if (size == 0) {
      break;
    }
    const auto data = reader.read_exact(size);
    if (!data || !reader.read_until("\r\n")) {
      return std::nullopt;
    }
    body += *data;
  }
  // Trailer fields, up to the empty line.
  for (auto line = reader.read_until("\r\n"); line && !line->empty();
       line = reader.read_until("\r\n")) {
  }
  // The trailer lines were consumed and dropped so that a kept-alive connection starts its next
  // read at a request head; a failed trailer read still returns the body.
  return body;
}

// Parses the head up to the blank line. The request line needs two spaces, so "GET /a?b=1
// HTTP/1.1" gives method GET and target /a?b=1; each later line with a colon becomes a trimmed
// header pair, and lines without one are skipped.
std::optional<RecordingHttpServer::Request> read_request(ConnectionReader& reader) {
  const auto head = reader.read_until("\r\n\r\n");
  if (!head) {
    return std::nullopt;
  }
  RecordingHttpServer::Request request;
  std::string_view rest = *head;
  const std::string_view request_line = rest.substr(0, rest.find("\r\n"));
  const auto first_space = request_line.find(' ');
  const auto second_space = request_line.find(' ', first_space + 1);
  if (first_space == std::string_view::npos || second_space == std::string_view::npos) {
    return std::nullopt;
  }
  request.method = request_line.substr(0, first_space);
  request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
  // Each pass drops the line just handled; read_until consumed the final CRLF pair, so the last
  // header line leaves no CRLF and ends the loop.
  while (rest.find("\r\n") != std::string_view::npos) {
    rest.remove_prefix(rest.find("\r\n") + 2);
    const std::string_view line = rest.substr(0, rest.find("\r\n"));
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      request.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
  }
  std::optional<std::string> body;
  // Chunked transfer takes precedence over Content-Length; with neither the body is empty, and a
  // Content-Length that does not parse reads as zero.
  if (const auto encoding = request.header("Transfer-Encoding");
      encoding && utils::equals_ignoring_ascii_case(*encoding, "chunked")) {
    body = read_chunked_body(reader);
  } else {
    const auto length = request.header("Content-Length");
    body = reader.read_exact(length ? std::strtoul(length->c_str(), nullptr, 10) : 0);
  }
  if (!body) {
    return std::nullopt;
  }
  request.body = std::move(*body);
  return request;
}

// A raw reply goes out untouched; otherwise the status line carries a fixed reason phrase,
// Content-Length comes from the body, and "Connection: close" is added only when the connection
// closes after this reply.
std::string render(const RecordingHttpServer::Reply& reply, bool keep_alive) {
  if (reply.raw) {
    return *reply.raw;
  }
  std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\n";
  text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  if (!keep_alive) {
    text += "Connection: close\r\n";
  }
  for (const auto& [name, value] : reply.headers) {
    text += name + ": " + value + "\r\n";
  }
  return text + "\r\n" + reply.body;
}

}  // namespace

// A linear scan in arrival order, so with repeated headers the first one wins.
std::optional<std::string> RecordingHttpServer::Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (utils::equals_ignoring_ascii_case(key, name)) {
      return value;
    }
  }
  return std::nullopt;
}

// "/v1/x?a=1" gives "/v1/x", and a target without '?' is returned whole; the view points into
// `target` and is only valid while the request lives.
std::string_view RecordingHttpServer::Request::path() const {
  const std::string_view whole = target;
  return whole.substr(0, whole.find('?'));
}

RecordingHttpServer::RecordingHttpServer() {
  // listener_ is a member and is built before this body runs, so the port is known when the
  // constructor returns and serve() can accept at once.
  thread_ = std::thread([this] { serve(); });
}

// Stopping the listener first ends accept() and wakes every blocked read and delay; only then can
// the threads be joined. serve()'s thread is joined before the connection threads, so nothing
// still adds to the vector while it is walked.
RecordingHttpServer::~RecordingHttpServer() {
  listener_.stop();
  thread_.join();
  for (std::thread& connection : connection_threads_) {
    connection.join();
  }
}

std::string RecordingHttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

void RecordingHttpServer::set_reply(Reply reply) {
  std::lock_guard lock(mutex_);
  reply_ = std::move(reply);
}

void RecordingHttpServer::set_reply_for(std::string path, Reply reply) {
  std::lock_guard lock(mutex_);
  path_replies_.insert_or_assign(std::move(path), std::move(reply));
}

std::vector<RecordingHttpServer::Request> RecordingHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Filters a copy taken under the lock, so requests arriving meanwhile do not change the result.
std::vector<RecordingHttpServer::Request> RecordingHttpServer::requests_to(
    std::string_view path) const {
  std::vector<Request> matching;
  for (Request& request : requests()) {
    if (request.path() == path) {
      matching.push_back(std::move(request));
    }
  }
  return matching;
}

void RecordingHttpServer::serve() {
  // Runs until accept() yields nothing, which happens once the listener stops. Without keep-alive
  // a connection is handled inline, so a second client waits until the first one has its reply.
  while (auto accepted = listener_.accept()) {
    utils::UniqueFd connection = std::move(*accepted);
    ++connection_count_;
    if (keep_alive_) {
      connection_threads_.emplace_back(
          [this, fd = std::move(connection)]() mutable { handle(std::move(fd)); });
    } else {
      handle(std::move(connection));
    }
  }
}

void RecordingHttpServer::handle(utils::UniqueFd connection) {
  ConnectionReader reader(connection.get(), listener_.stop_event());
  // keep_alive_ is read again after each reply, so turning it off ends the loop; the write side is
  // then shut down so the client sees the end of the reply.
  do {
    auto request = read_request(reader);
    if (!request) {
      return;
    }
    Reply reply;
    {
      std::lock_guard lock(mutex_);
      // The transparent comparator of path_replies_ lets a string_view path be looked up directly.
      // The reply is copied under the lock so later set_reply calls do not alter this answer, and
      // the request is recorded before any delay, so a test can see it while the reply is held
      // back.
      const auto for_path = path_replies_.find(request->path());
      reply = for_path != path_replies_.end() ? for_path->second : reply_;
      requests_.push_back(std::move(*request));
    }
    // A stop during the delay drops the connection without any reply.
    if (!listener_.wait_unless_stopped(reply.delay)) {
      return;
    }
    send_all(connection.get(), render(reply, keep_alive_));
  } while (keep_alive_);
  ::shutdown(connection.get(), SHUT_WR);
}

}  // namespace zv::testing
