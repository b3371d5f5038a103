/*
 * Tests Url parsing, normalisation, accessors and reference joining, plus the url_helpers
 * encoders. Parsing lower-cases the scheme and host, drops default ports, resolves dot segments
 * and adds a root path, so different spellings of one location compare equal. Text that is not an
 * absolute URL of an accepted form is rejected.
 */
#include "utils/src/url.hpp"

#include <gtest/gtest.h>

namespace zv::utils {
namespace {

TEST(Url, NormalisesSoThatSpellingsOfOneLocationCompareEqual) {
  // The default ports, 80 for http and 443 for https, are dropped while other ports stay, and the
  // path a/../b/./c collapses to /b/c.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://h", "http://h/"},
      {"HTTP://Exa.MPLE.com:80/a/../b/./c?x=1#f", "http://exa.mple.com/b/c?x=1#f"},
      {"https://host:443", "https://host/"},
      {"https://host:8443/x", "https://host:8443/x"},
      {"http://[::1]:8080/x", "http://[::1]:8080/x"},
      {"http://user:pw@h/", "http://user:pw@h/"},
      {"https://sample_universe.example.com/", "https://sample_universe.example.com/"},
      // Written "file://x///" it would name the host x.
      {"file:x///", "file:///x///"},
  };
  for (const auto& [text, normalised] : cases) {
    auto url = Url::parse(text);
    ASSERT_TRUE(url) << text << ": " << url.error().message();
    EXPECT_EQ(url->str(), normalised) << text;
  }
  // Equality works on the normalised form, so a missing slash, an upper-case host and an explicit
  // default port still match.
  EXPECT_EQ(Url::parse("http://h").value(), Url::parse("http://H:80/").value());
}

TEST(Url, RejectsTextThatIsNoAbsoluteUrl) {
  using namespace std::string_view_literals;
  // Rejected cases include empty and relative text, a host and port with no scheme, a port above
  // 65535, a space in the host, a mailto URL, an empty host and a host with an embedded NUL, which
  // the sv literal keeps.
  for (std::string_view text :
       {""sv, "/relative"sv, "localhost:8080"sv, "http://h:99999/"sv, "https://a b.example.com/"sv,
        "mailto:a@b"sv, "http://"sv, "http://good.example\0.evil.example/"sv,
        // curl reads it, but not the text it would be written as ("file:///e:///h:/x").
        "file:f/../e:///h:/x"sv}) {
    EXPECT_FALSE(Url::parse(text)) << text;
  }
}

TEST(Url, ExposesItsParts) {
  auto url = Url::parse("https://Host.example:8443/a/b?q=1").value();
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_EQ(url.host(), "host.example");
  EXPECT_EQ(url.port(), 8443);
  EXPECT_EQ(url.path(), "/a/b");
  EXPECT_EQ(url.query(), "q=1");
  EXPECT_EQ(Url::parse("http://h/").value().port_or_default(), 80);
  // A file URL has no host; for http, port_or_default supplies 80 when no port is written.
  EXPECT_FALSE(Url::parse("file:///tmp/x").value().has_host());
}

TEST(Url, JoinsReferences) {
  const auto base = Url::parse("http://h/api/alerts/").value();
  // The base ends with a slash, so relative names resolve inside alerts. Dot segments that would
  // go above the root stop at /, and an absolute reference replaces the base entirely.
  EXPECT_EQ(base.join("status").value().str(), "http://h/api/alerts/status");
  EXPECT_EQ(base.join("../../x?y=1").value().str(), "http://h/x?y=1");
  EXPECT_EQ(base.join("../../../../x").value().str(), "http://h/x");
  EXPECT_EQ(base.join("https://other/").value().str(), "https://other/");
}

TEST(UrlHelpers, AddPathSegmentsEncodesEachSegment) {
  auto url = Url::parse("http://h/api/").value();
  // Each segment is percent-encoded on its own, so the slash inside x/y becomes %2F rather than a
  // path separator, and % becomes %25.
  url_helpers::add_path_segments(url, {"a b", "x/y", "100%", "ok"});
  EXPECT_EQ(url.str(), "http://h/api/a%20b/x%2Fy/100%25/ok");
  auto root = Url::parse("http://h").value();
  // A URL with only the root path gains the segment right after its slash, with no doubled slash.
  url_helpers::add_path_segments(root, {"status"});
  EXPECT_EQ(root.str(), "http://h/status");
  // Dots alone stay segments of their own instead of walking up the path.
  auto dots = Url::parse("http://h/api/alerts").value();
  url_helpers::add_path_segments(dots, {"..", ".", "..."});
  // Lone . and .. are written as %2E sequences so the URL parser does not resolve them, while
  // three dots are not special and stay as written.
  EXPECT_EQ(dots.str(), "http://h/api/alerts/%2E%2E/%2E/...");
}

TEST(UrlHelpers, FormEncodingAndDecodingRoundTrip) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"universe", "u 1"}, {"token", "a+b/c=d&e"}, {"x", "*-._~"}};
  const std::string encoded = url_helpers::form_urlencode(pairs);
  // Form encoding writes spaces as + and escapes +, /, =, & and ~, while *, -, . and _ stay
  // literal.
  EXPECT_EQ(encoded, "universe=u+1&token=a%2Bb%2Fc%3Dd%26e&x=*-._%7E");
  // With true, + decodes to a space; a lone % and malformed escapes such as %zz or a cut-off %4
  // are kept as written.
  EXPECT_EQ(url_helpers::percent_decode("u+1%2Bx", true), "u 1+x");
  EXPECT_EQ(url_helpers::percent_decode("100%", false), "100%");
  EXPECT_EQ(url_helpers::percent_decode("%zz%4", false), "%zz%4");
}

}  // namespace
}  // namespace zv::utils
