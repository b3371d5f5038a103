/*
 * Builds a throw-away RSA key and a self-signed X.509 certificate with OpenSSL, and writes either
 * of them as PEM text. The constructor generates the key, then sign_certificate fills in the
 * certificate and signs it with that same key. The OpenSSL steps checked here go through
 * require(), which throws runtime_error. to_pem runs a given PEM writer into a memory BIO and
 * copies the bytes out.
 */
#include "testsupport/src/self_signed_certificate.hpp"

#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace zv::testing {
namespace {

// In seconds, relative to now: validity starts one hour (3600) back and ends one day (86400)
// ahead.
constexpr long kValidBeforeNow = 60 * 60;
constexpr long kValidAfterNow = 24 * 60 * 60;

void require(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(std::string("self-signed certificate: ") + what);
  }
}

// Issuer and subject are both the certificate itself, since it signs itself; X509_add_ext stores
// its own copy, so the built extension is freed here.
void add_extension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  require(extension != nullptr, "building a certificate extension");
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

std::shared_ptr<X509> sign_certificate(EVP_PKEY* key) {
  std::shared_ptr<X509> certificate(X509_new(), &X509_free);
  require(certificate != nullptr, "allocating a certificate");
  X509* cert = certificate.get();
  // The value is zero-based, so 2 means X.509 v3, the version that carries extensions such as
  // subjectAltName.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -kValidBeforeNow);
  X509_gmtime_adj(X509_getm_notAfter(cert), kValidAfterNow);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // Issuer equals subject, which is what makes the certificate self-signed.
  X509_set_issuer_name(cert, name);
  add_extension(cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  require(X509_sign(cert, key, EVP_sha256()) > 0, "signing the certificate");
  return certificate;
}

template <class Write>
std::string to_pem(Write write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  // Any writer result other than 1 counts as failure.
  require(bio != nullptr && write(bio.get()) == 1, "writing PEM");
  char* data = nullptr;
  // The data stays owned by the BIO, so it is copied into the string before the BIO is freed.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace

// key_ is initialised as a member before this body runs, so sign_certificate can sign with it.
SelfSignedCertificate::SelfSignedCertificate() : key_(EVP_RSA_gen(2048), &EVP_PKEY_free) {
  require(key_ != nullptr, "generating an RSA key");
  certificate_ = sign_certificate(key_.get());
}

std::string SelfSignedCertificate::certificate_pem() const {
  return to_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate_.get()); });
}

std::string SelfSignedCertificate::pkcs1_key_pem() const {
  return to_pem([&](BIO* bio) {
    return PEM_write_bio_PrivateKey_traditional(bio, key_.get(), nullptr, nullptr, 0, nullptr,
                                                nullptr);
  });
}

std::string SelfSignedCertificate::pkcs8_key_pem() const {
  return to_pem([&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
}

}  // namespace zv::testing
