#include "alerts/src/base64url.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace zanvil::alerts {
namespace {

TEST(Base64url, EncodesWithTheUrlSafeAlphabetWithoutPaddingAndDecodesBack) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"a", "YQ"},
      {"ab", "YWI"},
      {"abc", "YWJj"},
      {"9f1c0a5e-7b7c-4d7e-8f00-0123456789ab", "OWYxYzBhNWUtN2I3Yy00ZDdlLThmMDAtMDEyMzQ1Njc4OWFi"},
      // U+FFFF and U+7FF: bytes whose standard encoding has "/" and "+".
      {"\xef\xbf\xbf\xdf\xbf", "77-_378"},
      {"Zürich ⏰", "WsO8cmljaCDij7A"},
  };
  for (const auto& [text, encoded] : cases) {
    EXPECT_EQ(base64url_encode(text), encoded) << text;
    const auto decoded = base64url_decode(encoded);
    ASSERT_TRUE(decoded.has_value()) << encoded << ": " << decoded.error().debug();
    EXPECT_EQ(*decoded, text);
  }
}

TEST(Base64url, RefusesWhatTheEncoderWouldNotHaveWritten) {
  for (const std::string_view bad : {
           "YQ%3D",  // percent sign: a URL encoding, not base64url
           "YQ==",   // padding
           "YW+j",   // the standard alphabet
           "YW/j",   //
           "Y Q",    // blank
           "YWJjZ",  // a length no encoding has
           "YR",     // "a" with stray bits in the unused tail
           "_w",     // a lone 0xFF byte: not UTF-8 text
           "wK8",    // an overlong encoding of "/" in two bytes
       }) {
    EXPECT_FALSE(base64url_decode(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace zanvil::alerts
