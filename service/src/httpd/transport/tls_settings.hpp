#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "utils/src/error.hpp"

#include <boost/asio/ssl/context.hpp>

namespace zv::service::httpd {

// TlsSettings: the server's TLS identity (a PEM certificate chain and exactly one PKCS#1 RSA
// key) in an OpenSSL context that offers h2 and http/1.1 by ALPN and asks for no client
// certificate. Shared by every TLS connection of a server.
class TlsSettings {
 public:
  static Result<std::shared_ptr<TlsSettings>> from_files(const std::filesystem::path& cert_file,
                                                         const std::filesystem::path& key_file);
  // The same from PEM text already read.
  static Result<std::shared_ptr<TlsSettings>> from_pem(std::string_view cert_pem,
                                                       std::string_view key_pem);

  boost::asio::ssl::context& context() const { return context_; }

 private:
  explicit TlsSettings(boost::asio::ssl::context context) : context_(std::move(context)) {}

  // Connections configure their SSL objects from it, which OpenSSL does not count as a change.
  mutable boost::asio::ssl::context context_;
};

}  // namespace zv::service::httpd
