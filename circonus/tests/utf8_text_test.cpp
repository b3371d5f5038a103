/*
 * Tests three UTF-8 helpers: finding the first byte that begins no well-formed sequence, replacing
 * bad bytes lossily, and cutting a prefix at a character boundary.
 */
#include "circonus/src/utf8_text.hpp"

#include <optional>
#include <string_view>

#include <gtest/gtest.h>

namespace zv::circonus::utf8_text {
namespace {

TEST(Utf8Text, FindsTheFirstByteThatStartsNoWellFormedSequence) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::optional<std::size_t> expected;
  };
  // The offset reported is that of the lead byte of a bad sequence, not of the later byte that
  // spoils it; fully valid text gives nullopt.
  const Case cases[] = {
      {"ascii", "host-1.example", std::nullopt},
      {"two, three and four byte characters", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", std::nullopt},
      {"lone continuation byte", "ab\x80", 2},
      {"overlong slash", "a\xC0\xAF", 1},
      {"overlong three-byte form", "\xE0\x80\xAF", 0},
      {"surrogate", "x\xED\xA0\x80", 1},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0},
      {"truncated at the end", "abc\xE2\x82", 3},
      {"invalid lead byte", "\xFF", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(first_invalid_byte(c.text), c.expected) << c.name;
  }
}

TEST(Utf8Text, LossyConversionReplacesOnlyTheBadBytes) {
  EXPECT_EQ(to_valid_lossy("ok \xC3\xA9"), "ok \xC3\xA9");
  // Each bad byte gets its own replacement, so a character cut short after two bytes becomes two
  // replacement sequences.
  EXPECT_EQ(to_valid_lossy("a\xFF"
                           "b\xE2\x82"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8Text, PrefixNeverSplitsACharacter) {
  struct Case {
    std::string_view text;
    std::size_t max_bytes;
    std::string_view expected;
  };
  // The result is the longest prefix of at most max_bytes that ends between characters, so a limit
  // that falls inside a character drops that whole character.
  const Case cases[] = {
      {"short", 10, "short"},
      {"exact", 5, "exact"},
      {"ab\xC3\xA9", 3, "ab"},          // inside a two-byte character
      {"ab\xC3\xA9", 4, "ab\xC3\xA9"},  // right after it
      {"a\xE2\x82\xAC"
       "b",
       2, "a"},                       // inside a three-byte character
      {"a\xF0\x9F\x98\x80", 4, "a"},  // inside a four-byte character
      {"\xF0\x9F\x98\x80", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prefix_at_char_boundary(c.text, c.max_bytes), c.expected)
        << c.text << " at " << c.max_bytes;
  }
}

}  // namespace
}  // namespace zv::circonus::utf8_text
