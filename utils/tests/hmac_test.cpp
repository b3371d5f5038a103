/*
 * Tests hmac_sha256 against known vectors, including a key longer than the 64-byte SHA-256 block.
 * Also tests constant_time_equal on equal, differing, shorter and empty inputs.
 */
#include "utils/src/hmac.hpp"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zv::utils {
namespace {

// Lower-case hex, two digits per byte, to compare with the expected strings.
std::string hex(const Sha256Digest& digest) {
  std::string text;
  for (const unsigned char byte : digest) {
    text += fmt::format("{:02x}", byte);
  }
  return text;
}

TEST(HmacSha256, MatchesTheRfc4231TestVectors) {
  struct Case {
    std::string key;
    std::string message;
    std::string expected;
  };
  // The 131-byte key exceeds the block size, so HMAC hashes the key first.
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(hmac_sha256(c.key, c.message)), c.expected) << c.message;
  }
}

TEST(ConstantTimeEqual, ComparesContentAndLength) {
  const unsigned char a[] = {1, 2, 3};
  const unsigned char same[] = {1, 2, 3};
  const unsigned char different[] = {1, 2, 4};
  const unsigned char shorter[] = {1, 2};
  EXPECT_TRUE(constant_time_equal(a, same));
  EXPECT_FALSE(constant_time_equal(a, different));
  // A length mismatch is unequal even when one input is a prefix of the other; two empty spans are
  // equal.
  EXPECT_FALSE(constant_time_equal(a, shorter));
  EXPECT_TRUE(constant_time_equal(std::span<const unsigned char>(), {}));
}

}  // namespace
}  // namespace zv::utils
