/*
 * Table tests for ascii_lower and equals_ignoring_ascii_case. Only A–Z and a–z change or match
 * across case, while digits, punctuation, empty text and UTF-8 bytes are left as they are.
 */
#include "utils/src/ascii_case.hpp"

#include <string>

#include <gtest/gtest.h>

namespace zv::utils {
namespace {

TEST(AsciiCase, LowersOnlyAsciiLetters) {
  struct Case {
    std::string text;
    std::string lower;
  };
  const Case cases[] = {
      {"Content-Type", "content-type"},
      {"HTTP://Example.COM/Path", "http://example.com/path"},
      {"already lower 123 @[`{", "already lower 123 @[`{"},
      {"", ""},
      {"\xC3\x84pfel \xC4\xB0", "\xC3\x84pfel \xC4\xB0"},  // UTF-8 bytes are not letters here
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ascii_lower(c.text), c.lower) << c.text;
  }
}

TEST(AsciiCase, ComparesIgnoringOnlyTheCaseOfAsciiLetters) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  // '@' is one below 'A' and '`' is one below 'a', so a range check that is off by one would call
  // "a@" and "A`" equal.
  const Case cases[] = {
      {"Transfer-Encoding", "transfer-encoding", true},
      {"CHUNKED", "chunked", true},
      {"", "", true},
      {"chunked", "chunke", false},
      {"a@", "A`", false},  // '@' and '`' sit next to the letters but are not letters
      {"\xC3\x84", "\xC3\xA4", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " ~ " << c.b;
    // Each pair is also checked in reverse order, which shows the comparison is symmetric.
    EXPECT_EQ(equals_ignoring_ascii_case(c.b, c.a), c.equal) << c.b << " ~ " << c.a;
  }
}

}  // namespace
}  // namespace zv::utils
