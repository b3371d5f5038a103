/*
 * Serves HTTPS on loopback with a certificate made at start-up. make_context installs a fresh
 * SelfSignedCertificate into an SSL_CTX, and the constructor builds it before the serving thread
 * starts. serve() handles one connection at a time on that thread: a TLS handshake, a read of the
 * request head, then a fixed 200 reply carrying the body. The destructor stops the listener and
 * joins the thread, and only then frees the context the thread used.
 */
#include "testsupport/src/self_signed_tls_server.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

#include "testsupport/src/self_signed_certificate.hpp"

#include <openssl/ssl.h>

namespace zv::testing {
namespace {

struct SslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

void require(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(std::string("self-signed TLS server: ") + what);
  }
}

SSL_CTX* make_context() {
  // The context keeps its own references to the certificate and key, so this local object can go
  // away when the function returns.
  const SelfSignedCertificate certificate;
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  require(context != nullptr, "creating the TLS context");
  if (SSL_CTX_use_certificate(context, certificate.certificate()) != 1 ||
      SSL_CTX_use_PrivateKey(context, certificate.key()) != 1) {
    // Freed before require throws, since nothing else holds the context yet.
    SSL_CTX_free(context);
    require(false, "installing the certificate");
  }
  return context;
}

// A stuck client fails its test instead of hanging the server.
void set_io_timeouts(int fd) {
  // Five-second receive and send limits; a TLS read or write that hits them fails, and the
  // connection is dropped.
  const timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// Reads up to the end of the request head; the requests of the tests carry no body.
bool read_request_head(SSL* ssl) {
  std::string head;
  char chunk[1024];
  // Any bytes past the head are read and discarded.
  while (head.find("\r\n\r\n") == std::string::npos) {
    const int received = SSL_read(ssl, chunk, sizeof chunk);
    if (received <= 0) {
      return false;
    }
    head.append(chunk, static_cast<std::size_t>(received));
  }
  return true;
}

}  // namespace

SelfSignedTlsServer::SelfSignedTlsServer(std::string body) : body_(std::move(body)) {
  context_ = make_context();
  thread_ = std::thread([this] { serve(); });
}

SelfSignedTlsServer::~SelfSignedTlsServer() {
  listener_.stop();
  thread_.join();
  SSL_CTX_free(context_);
}

std::string SelfSignedTlsServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

void SelfSignedTlsServer::serve() {
  // The UniqueFd lives until the end of the loop body, so the socket closes only after handle()
  // returns.
  while (const auto connection = listener_.accept()) {
    handle(connection->get());
  }
}

void SelfSignedTlsServer::handle(int connection) {
  set_io_timeouts(connection);
  std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(context_));
  if (!ssl || SSL_set_fd(ssl.get(), connection) != 1 || SSL_accept(ssl.get()) != 1 ||
      !read_request_head(ssl.get())) {
    return;  // a client that refused the certificate ends here
  }
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                            "\r\nConnection: close\r\n\r\n" + body_;
  // Counted only after a successful write, so a refused handshake or an unreadable head leaves the
  // count unchanged.
  if (SSL_write(ssl.get(), reply.data(), static_cast<int>(reply.size())) > 0) {
    ++requests_answered_;
  }
  SSL_shutdown(ssl.get());
}

}  // namespace zv::testing
