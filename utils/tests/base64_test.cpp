/*
 * Tests base64_encode and base64_decode in the Standard and UrlSafe alphabets. It covers fixed
 * vectors in both directions, round trips of byte prefixes, and the exact message for each
 * malformed input the decoder refuses.
 */
#include "utils/src/base64.hpp"

#include <string>

#include <gtest/gtest.h>

namespace zv::utils {
namespace {

TEST(Base64, EncodesWithPaddingInEitherAlphabet) {
  struct Case {
    std::string bytes;
    std::string standard;
    std::string url_safe;
  };
  // "\xfb\xff\xbf" splits into the sextets 62, 63, 62, 63, the only two symbols where the
  // alphabets differ. "\x00\x10\x83" gives 0, 1, 2, 3.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg=="},
      {"fo", "Zm8=", "Zm8="},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg=="},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
      {std::string("\x00\x10\x83", 3), "ABCD", "ABCD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes, Base64Alphabet::Standard), c.standard);
    EXPECT_EQ(base64_encode(c.bytes, Base64Alphabet::UrlSafe), c.url_safe);
    EXPECT_EQ(base64_decode(c.standard, Base64Alphabet::Standard).value(), c.bytes);
    EXPECT_EQ(base64_decode(c.url_safe, Base64Alphabet::UrlSafe).value(), c.bytes);
  }
}

TEST(Base64, RoundTripsEveryByteValue) {
  std::string bytes;
  for (int value = 0; value < 256; ++value) {
    bytes += static_cast<char>(value);
  }
  // Lengths run 0, 37, 74 … 222 and stop before 259. Since 37 mod 3 is 1, they cycle through every
  // padding remainder.
  for (std::size_t length = 0; length <= bytes.size(); length += 37) {
    const std::string prefix = bytes.substr(0, length);
    for (auto alphabet : {Base64Alphabet::Standard, Base64Alphabet::UrlSafe}) {
      EXPECT_EQ(base64_decode(base64_encode(prefix, alphabet), alphabet).value(), prefix);
    }
  }
}

TEST(Base64, RefusesEverySpellingButTheEncodersOwn) {
  struct Case {
    std::string text;
    Base64Alphabet alphabet;
    std::string message;
  };
  // Padding is required even in UrlSafe. Byte errors give the decimal value and offset (43 '+', 45
  // '-', 61 '=', 32 blank). "Zh==" and "Zm9=" fail because their last symbol has nonzero unused
  // low bits ('h' is 33, binary 100001).
  const Case cases[] = {
      {"Zm8", Base64Alphabet::UrlSafe, "Invalid padding."},
      {"Zg", Base64Alphabet::UrlSafe, "Invalid padding."},
      {"Zm9vY", Base64Alphabet::UrlSafe, "Invalid padding."},
      {"+/+/", Base64Alphabet::UrlSafe, "Invalid byte 43, offset 0."},
      {"-_-_", Base64Alphabet::Standard, "Invalid byte 45, offset 0."},
      {"Zg==Zg==", Base64Alphabet::UrlSafe, "Invalid byte 61, offset 2."},
      {"Z===", Base64Alphabet::UrlSafe, "Invalid byte 61, offset 1."},
      {"Zh==", Base64Alphabet::UrlSafe, "Invalid last symbol."},
      {"Zm9=", Base64Alphabet::UrlSafe, "Invalid last symbol."},
      {"Zm 9v", Base64Alphabet::UrlSafe, "Invalid byte 32, offset 2."},
  };
  for (const Case& c : cases) {
    const auto decoded = base64_decode(c.text, c.alphabet);
    ASSERT_FALSE(decoded.has_value()) << c.text;
    EXPECT_EQ(decoded.error().message(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace zv::utils
