// Fuzzes the HTTP/2 server session with the frames a client sends after its preface. The
// session runs as in the server, on an I/O context over a connected socket pair, and answers
// each request at once with an echo of it. Once the client has sent everything and shut its side,
// the session must end by itself: a session that is still waiting is a leak.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "fuzz/fuzz_targets.hpp"
#include "service/src/httpd/transport/connection.hpp"
#include "service/src/httpd/transport/h2_session.hpp"
#include "service/src/httpd/transport/session_context.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace {

using namespace zv::service::httpd;

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// Echoes the request: its body and a header naming its path, so that responses carry data.
void echo(HttpRequest request, Responder responder) {
  HttpResponse response = HttpResponse::with_body(request.body_overflowed ? 400 : 200, "text/plain",
                                                  std::move(request.body));
  response.set_header("x-path", request.path);
  responder(std::move(response));
}

std::shared_ptr<const SessionContext> session_context() {
  static const auto context = [] {
    HttpServerOptions options;
    options.read_timeout = std::chrono::milliseconds(500);
    options.header_limit = 4096;
    options.body_limit = 1024;
    options.h2_max_concurrent_streams = 16;
    return std::make_shared<const SessionContext>(SessionContext{echo, options, {}});
  }();
  return context;
}

// ClientEnd: the client's side of the socket pair; it only reads what the server writes.
class ClientEnd {
 public:
  explicit ClientEnd(int fd) : fd_(fd) {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~ClientEnd() { ::close(fd_); }
  ClientEnd(const ClientEnd&) = delete;
  ClientEnd& operator=(const ClientEnd&) = delete;

  // True when something was read.
  bool drain() {
    std::array<char, 16384> sink;
    bool read = false;
    while (::read(fd_, sink.data(), sink.size()) > 0) {
      read = true;
    }
    return read;
  }
  void shut_sending() { ::shutdown(fd_, SHUT_WR); }

 private:
  int fd_;
};

// Runs ready handlers and reads the server's output until neither makes progress.
void settle(boost::asio::io_context& io, ClientEnd& client) {
  while (io.poll() > 0 || client.drain()) {
  }
}

}  // namespace

void zv::fuzz::fuzz_http2_frames(std::string_view input) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    property_failed("no socket pair", "");
  }
  ClientEnd client(fds[1]);
  boost::asio::io_context io(1);
  {
    Socket socket(io.get_executor());
    socket.assign(boost::asio::ip::tcp::v4(), fds[0]);
    auto session =
        std::make_shared<H2Session>(std::make_unique<Connection>(std::move(socket), nullptr),
                                    session_context(), std::string(kPreface) + std::string(input));
    session->start();
  }
  settle(io, client);
  client.shut_sending();
  settle(io, client);
  // What is left is the end of the connection: the last writes, the lingering close.
  for (int round = 0; round < 100 && !io.stopped(); ++round) {
    io.run_for(std::chrono::milliseconds(20));
    client.drain();
  }
  if (!io.stopped()) {
    property_failed("the session outlives its client", "");
  }
}
