/*
 * Builds the server's TLS context from PEM text. The certificate text is split into base64-decoded
 * sections, and every CERTIFICATE section becomes an X509 in file order. The key text must hold
 * exactly one RSA PRIVATE KEY section. from_files only reads both files and defers to from_pem,
 * which parses both before creating the Boost.Asio context. configure then sets, in order, the
 * protocol floor, the options, the leaf certificate, the further chain certificates, the key
 * (checked against the leaf) and the ALPN callback. Each OpenSSL failure becomes error text
 * through openssl_error_text, which empties the error queue.
 */
#include "service/src/httpd/transport/tls_settings.hpp"

#include <string>
#include <vector>

#include "utils/src/whole_file.hpp"

#include <fmt/format.h>
#include <nghttp2/nghttp2.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace zv::service::httpd {
namespace {

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The oldest queued OpenSSL error as text; clears the queue.
std::string openssl_error_text() {
  // ERR_get_error removes only the oldest entry, and the clear drops the rest, so a later failure
  // does not report an error left over from this one.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) {
    return "unknown OpenSSL error";
  }
  // ERR_error_string_n cuts the text to the buffer's size and always terminates it, so a long
  // message cannot overrun these 256 bytes.
  char text[256];
  ERR_error_string_n(code, text, sizeof(text));
  return text;
}

// PemSection: one "-----BEGIN <label>-----" block of a PEM file, base64-decoded.
struct PemSection {
  std::string label;
  std::vector<unsigned char> der;
};

// Reads sections until PEM_read_bio fails. A failure whose last queued error is PEM's "no start
// line" means the text ran out, so empty input yields an empty list rather than an error. Any
// other failure means malformed text.
Result<std::vector<PemSection>> read_pem_sections(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) {
    return fail("Unable to read PEM data: " + openssl_error_text());
  }
  std::vector<PemSection> sections;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
      const unsigned long last = ERR_peek_last_error();
      if (ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE) {
        ERR_clear_error();  // the normal end: no further section
        return sections;
      }
      return fail("Invalid PEM data: " + openssl_error_text());
    }
    // The name and the data are copied into owned storage before the OpenSSL buffers are freed;
    // the header is not kept.
    sections.push_back({name, std::vector<unsigned char>(data, data + length)});
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
}

Result<std::vector<X509Ptr>> parse_certificates(std::string_view pem) {
  std::vector<X509Ptr> certificates;
  // Sections with other labels, such as a key kept in the same file, are skipped. File order is
  // kept, so the first certificate is the leaf used by configure.
  for (const PemSection& section : ZV_TRY(read_pem_sections(pem))) {
    if (section.label != "CERTIFICATE") {
      continue;
    }
    const unsigned char* der = section.der.data();
    X509Ptr certificate(d2i_X509(nullptr, &der, static_cast<long>(section.der.size())), &X509_free);
    if (!certificate) {
      return fail("Invalid certificate: " + openssl_error_text());
    }
    certificates.push_back(std::move(certificate));
  }
  if (certificates.empty()) {
    return fail("Certificate file contained no certificates");
  }
  return certificates;
}

// Only PKCS#1 "RSA PRIVATE KEY" sections count; other key formats in the file are ignored.
Result<PkeyPtr> parse_rsa_key(std::string_view pem) {
  // All matching sections are collected so that a second key is rejected instead of the first one
  // being taken silently.
  std::vector<PkeyPtr> keys;
  for (const PemSection& section : ZV_TRY(read_pem_sections(pem))) {
    if (section.label != "RSA PRIVATE KEY") {
      continue;
    }
    const unsigned char* der = section.der.data();
    PkeyPtr key(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &der, static_cast<long>(section.der.size())),
                &EVP_PKEY_free);
    if (!key) {
      return fail("Invalid RSA private key: " + openssl_error_text());
    }
    keys.push_back(std::move(key));
  }
  if (keys.empty()) {
    return fail("Key file contained no keys");
  }
  if (keys.size() > 1) {
    return fail("SSL: key file should only have one section");
  }
  return std::move(keys.front());
}

// Prefers h2, then http/1.1; a client offering neither goes on without ALPN (HTTP/1.1).
int select_alpn(SSL*, const unsigned char** out, unsigned char* out_length,
                const unsigned char* offered, unsigned int offered_length, void*) {
  // nghttp2_select_next_protocol picks h2 when offered, else http/1.1, and returns a negative
  // value when neither is offered. The const_cast only fits its parameter type.
  if (nghttp2_select_next_protocol(const_cast<unsigned char**>(out), out_length, offered,
                                   offered_length) < 0) {
    // NOACK lets the handshake go on without a protocol instead of failing it.
    return SSL_TLSEXT_ERR_NOACK;
  }
  return SSL_TLSEXT_ERR_OK;
}

Result<void> configure(SSL_CTX* context, const std::vector<X509Ptr>& chain, EVP_PKEY* key) {
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_options(
      context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // Idle connections give their TLS buffers back.
  SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
  // No client certificate is requested.
  SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  // front() is safe here because parse_certificates fails on an empty list.
  if (SSL_CTX_use_certificate(context, chain.front().get()) != 1) {
    return fail("Unable to use the certificate: " + openssl_error_text());
  }
  // Index 0 is the leaf set just above. add1 takes its own reference, so the X509Ptr vector still
  // frees its copies.
  for (std::size_t i = 1; i < chain.size(); ++i) {
    if (SSL_CTX_add1_chain_cert(context, chain[i].get()) != 1) {
      return fail("Unable to use the certificate chain: " + openssl_error_text());
    }
  }
  // The check fails when the key does not match the leaf certificate.
  if (SSL_CTX_use_PrivateKey(context, key) != 1 || SSL_CTX_check_private_key(context) != 1) {
    return fail("Unable to use the private key: " + openssl_error_text());
  }
  SSL_CTX_set_alpn_select_cb(context, &select_alpn, nullptr);
  return {};
}

}  // namespace

Result<std::shared_ptr<TlsSettings>> TlsSettings::from_files(
    const std::filesystem::path& cert_file, const std::filesystem::path& key_file) {
  const std::string cert_pem = ZV_TRY(utils::read_whole_file(cert_file));
  const std::string key_pem = ZV_TRY(utils::read_whole_file(key_file));
  return from_pem(cert_pem, key_pem);
}

Result<std::shared_ptr<TlsSettings>> TlsSettings::from_pem(std::string_view cert_pem,
                                                           std::string_view key_pem) {
  const std::vector<X509Ptr> chain = ZV_TRY(parse_certificates(cert_pem));
  const PkeyPtr key = ZV_TRY(parse_rsa_key(key_pem));
  try {
    // The Boost context constructor throws when OpenSSL cannot create a context, hence the try.
    boost::asio::ssl::context context(boost::asio::ssl::context::tls_server);
    ZV_TRY(configure(context.native_handle(), chain, key.get()));
    // The constructor is private, so make_shared cannot reach it.
    return std::shared_ptr<TlsSettings>(new TlsSettings(std::move(context)));
  } catch (const std::exception& e) {
    return fail(fmt::format("Unable to create the TLS context: {}", e.what()));
  }
}

}  // namespace zv::service::httpd
