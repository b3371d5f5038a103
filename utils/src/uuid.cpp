/*
 * Builds a random version-4 UUID from 16 bytes of OpenSSL's random generator. It sets the version
 * and variant bits first, then prints each byte as two lower-case hex digits, with a dash before
 * bytes 4, 6, 8 and 10.
 */
#include "utils/src/uuid.hpp"

#include <array>
#include <cstdint>

#include "utils/src/error.hpp"

#include <openssl/rand.h>

namespace zv::utils::uuid {

std::string uuid_string() {
  std::array<std::uint8_t, 16> bytes{};
  // A failed generator goes to fatal rather than to a result, so no caller gets an id from
  // unfilled bytes.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    fatal("uuid_string: the system random generator failed");
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // variant 10 (RFC 4122)

  constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      out += '-';
    }
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0f];
  }
  return out;
}

}  // namespace zv::utils::uuid
