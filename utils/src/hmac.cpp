/*
 * Wraps OpenSSL's one-shot HMAC with SHA-256, and its constant-time memcmp.
 */
#include "utils/src/hmac.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace zv::utils {

Sha256Digest hmac_sha256(std::string_view key, std::string_view message) {
  Sha256Digest digest{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest.data(),
       &length);
  return digest;
}

bool constant_time_equal(std::span<const unsigned char> a, std::span<const unsigned char> b) {
  // A length mismatch returns at once, so only the lengths, not the contents, affect the timing.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace zv::utils
