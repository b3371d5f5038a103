#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

// Message authentication with HMAC-SHA256, shared by everything that proves a request with a
// shared secret.
namespace zv::utils {

inline constexpr std::size_t kSha256Length = 32;

using Sha256Digest = std::array<unsigned char, kSha256Length>;

// HMAC-SHA256 (RFC 2104) of `message` keyed with the bytes of `key`.
Sha256Digest hmac_sha256(std::string_view key, std::string_view message);

// Whether `a` and `b` hold the same bytes, in a time that depends only on their lengths, so
// that a caller probing a MAC learns nothing from how long a refusal takes.
bool constant_time_equal(std::span<const unsigned char> a, std::span<const unsigned char> b);

}  // namespace zv::utils
