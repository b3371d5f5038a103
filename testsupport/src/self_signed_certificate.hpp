#pragma once

#include <memory>
#include <string>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace zv::testing {

// SelfSignedCertificate: a throw-away RSA key and a certificate signed with it, for the
// address 127.0.0.1 and the name "localhost", valid from an hour ago for a day. Made fresh by
// the constructor, which throws when OpenSSL fails. Clients only accept it with certificate
// verification switched off.
class SelfSignedCertificate {
 public:
  SelfSignedCertificate();

  EVP_PKEY* key() const { return key_.get(); }
  X509* certificate() const { return certificate_.get(); }

  std::string certificate_pem() const;
  // The key as "BEGIN RSA PRIVATE KEY" (PKCS#1) and as "BEGIN PRIVATE KEY" (PKCS#8).
  std::string pkcs1_key_pem() const;
  std::string pkcs8_key_pem() const;

 private:
  std::shared_ptr<EVP_PKEY> key_;
  std::shared_ptr<X509> certificate_;
};

}  // namespace zv::testing
