/*
 * Provides loopback sockets for test servers: a listener bound to a port the kernel picks, plus an
 * eventfd that stop() makes readable. accept and wait_unless_stopped both poll that event, so a
 * single write from any thread ends every current and later wait.
 */
#include "testsupport/src/loopback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace zv::testing {
namespace {

// A socket bound to 127.0.0.1 at a free port, and that port.
utils::UniqueFd bound_loopback_socket(std::uint16_t& port) {
  // The zeroed address leaves port 0, which lets the kernel choose a free port. getsockname then
  // reads that port back.
  utils::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (!fd.valid() ||
      ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot bind a loopback socket");
  }
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

LoopbackListener::LoopbackListener() {
  listener_ = bound_loopback_socket(port_);
  stop_event_.reset(::eventfd(0, EFD_CLOEXEC));
  // Up to 16 pending connections can wait for accept.
  if (::listen(listener_.get(), 16) != 0 || !stop_event_.valid()) {
    throw std::runtime_error("cannot listen on a loopback port");
  }
}

std::optional<utils::UniqueFd> LoopbackListener::accept() const {
  while (true) {
    pollfd entries[] = {{listener_.get(), POLLIN, 0}, {stop_event_.get(), POLLIN, 0}};
    // The wait has no timeout, and a wait interrupted by a signal is retried.
    const int ready = ::poll(entries, 2, -1);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    // The stop event is checked before accepting, so a stop wins even when a connection is
    // pending. Any other poll error also ends with nothing.
    if (ready < 0 || (entries[1].revents & POLLIN) != 0) {
      return std::nullopt;
    }
    utils::UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    // When accept4 fails, the loop goes back to polling.
    if (connection.valid()) {
      return connection;
    }
  }
}

void LoopbackListener::stop() const {
  const std::uint64_t one = 1;
  // The counter is never read, so the event stays readable from then on.
  [[maybe_unused]] const ssize_t written = ::write(stop_event_.get(), &one, sizeof one);
}

bool LoopbackListener::wait_unless_stopped(std::chrono::milliseconds delay) const {
  // A zero or negative delay counts as fully passed without polling, even after stop.
  if (delay.count() <= 0) {
    return true;
  }
  pollfd entry{stop_event_.get(), POLLIN, 0};
  // Returns false when stopped, and also when poll fails.
  return ::poll(&entry, 1, static_cast<int>(delay.count())) == 0;
}

std::uint16_t unused_loopback_port() {
  std::uint16_t port = 0;
  // The socket is closed on return, so something else may take the port before the caller uses it.
  const utils::UniqueFd socket = bound_loopback_socket(port);
  return port;
}

}  // namespace zv::testing
