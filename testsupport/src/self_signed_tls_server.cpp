#include "testsupport/src/self_signed_tls_server.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace zv::testing {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct SslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

void require(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(std::string("self-signed TLS server: ") + what);
  }
}

void add_extension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  require(extension != nullptr, "building a certificate extension");
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate for 127.0.0.1, valid for a day, signed with its own key.
std::unique_ptr<X509, CertificateDeleter> self_signed_certificate(EVP_PKEY* key) {
  std::unique_ptr<X509, CertificateDeleter> certificate(X509_new());
  require(certificate != nullptr, "allocating a certificate");
  X509* cert = certificate.get();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 60 * 60);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  add_extension(cert, NID_subject_alt_name, "IP:127.0.0.1");
  require(X509_sign(cert, key, EVP_sha256()) > 0, "signing the certificate");
  return certificate;
}

SSL_CTX* make_context() {
  std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_EC_gen("P-256"));
  require(key != nullptr, "generating a key");
  const auto certificate = self_signed_certificate(key.get());
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  require(context != nullptr, "creating the TLS context");
  if (SSL_CTX_use_certificate(context, certificate.get()) != 1 ||
      SSL_CTX_use_PrivateKey(context, key.get()) != 1) {
    SSL_CTX_free(context);
    require(false, "installing the certificate");
  }
  return context;
}

// A stuck client fails its test instead of hanging the server.
void set_io_timeouts(int fd) {
  const timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// Reads up to the end of the request head; the requests of the tests carry no body.
bool read_request_head(SSL* ssl) {
  std::string head;
  char chunk[1024];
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
  if (SSL_write(ssl.get(), reply.data(), static_cast<int>(reply.size())) > 0) {
    ++requests_answered_;
  }
  SSL_shutdown(ssl.get());
}

}  // namespace zv::testing
