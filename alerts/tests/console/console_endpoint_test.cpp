// The console's files over loopback HTTP: served without authentication, with their content
// types, a strict policy, tags that revalidate, and nothing else under console/.

#include "alerts/src/console/console_endpoint.hpp"

#include <string>
#include <vector>

#include "alerts/tests/api/api_test_server.hpp"
#include "testsupport/src/curl_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zanvil::alerts::console {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Each test gets its own ApiTestServer, and every request goes to the URL it gives for a path.
class ConsoleFiles : public ::testing::Test {
 protected:
  // A request with no authentication headers at all.
  zv::testing::CurlResponse get(const std::string& path,
                                std::vector<std::string> headers = {}) const {
    // Only the headers passed in are sent; by default there are none.
    return zv::testing::curl({.url = server_.url(path), .headers = std::move(headers)});
  }

  api::test::ApiTestServer server_;
};

// "console/" and "console/index.html" give the same page. body_start checks only the first bytes,
// enough to tell which file came back.
TEST_F(ConsoleFiles, EveryFileIsServedWithoutAuthenticationWithItsTypeAndTheConsoleHeaders) {
  struct Case {
    std::string path;
    std::string content_type;
    std::string body_start;
  };
  const std::vector<Case> cases = {
      {"console/", "text/html; charset=utf-8", "<!doctype html>"},
      {"console/index.html", "text/html; charset=utf-8", "<!doctype html>"},
      {"console/app.js", "text/javascript; charset=utf-8", "//"},
      {"console/console.css", "text/css; charset=utf-8", ":root"},
      {"console/chart.min.js", "text/javascript; charset=utf-8", "/*!\n * Chart.js v3."},
  };
  for (const Case& c : cases) {
    zv::testing::CurlResponse response = get(c.path);
    EXPECT_EQ(response.status, 200) << c.path;
    EXPECT_EQ(response.headers["content-type"], c.content_type) << c.path;
    EXPECT_THAT(response.body, StartsWith(c.body_start)) << c.path;
    // Every console file gets the same security headers, whatever its type.
    EXPECT_EQ(response.headers["content-security-policy"], kContentSecurityPolicy) << c.path;
    EXPECT_EQ(response.headers["x-content-type-options"], "nosniff") << c.path;
    // no-cache makes the browser revalidate with the tag on each use;
    // AFileWhoseTagIsKnownAnswers304WithoutABody tests that answer.
    EXPECT_EQ(response.headers["cache-control"], "no-cache") << c.path;
    // A leading quote means the tag is sent in its quoted form, as If-None-Match sends it back.
    EXPECT_THAT(response.headers["etag"], StartsWith("\"")) << c.path;
  }
}

TEST_F(ConsoleFiles, ThePolicyAllowsNoInlineScriptAndNoOtherOrigin) {
  const std::string policy(kContentSecurityPolicy);
  EXPECT_THAT(policy, HasSubstr("default-src 'none'"));
  EXPECT_THAT(policy, HasSubstr("script-src 'self';"));
  EXPECT_THAT(policy, HasSubstr("connect-src 'self';"));
  // No 'unsafe-inline' or 'unsafe-eval' source is allowed anywhere in the policy.
  EXPECT_THAT(policy, Not(HasSubstr("unsafe")));
  // No http or https origin is named, so only the console's own origin can be used.
  EXPECT_THAT(policy, Not(HasSubstr("http")));
  // Nor does the page need one: no inline script or style, no handler attribute.
  const std::string page = get("console/").body;
  EXPECT_THAT(page, Not(HasSubstr("<script>")));
  EXPECT_THAT(page, Not(HasSubstr("<style")));
  EXPECT_THAT(page, Not(HasSubstr(" onclick=")));
}

TEST_F(ConsoleFiles, AFileWhoseTagIsKnownAnswers304WithoutABody) {
  const zv::testing::CurlResponse first = get("console/app.js");
  const std::string etag = first.headers.at("etag");
  // The tag is sent back exactly as the server gave it.
  zv::testing::CurlResponse again = get("console/app.js", {"If-None-Match: " + etag});
  EXPECT_EQ(again.status, 304);
  EXPECT_TRUE(again.body.empty());
  EXPECT_EQ(again.headers["etag"], etag);
  // A tag that does not match gets the full file again.
  EXPECT_EQ(get("console/app.js", {"If-None-Match: \"other\""}).status, 200);
  // Each file has its own tag, so one file's tag cannot stand for another's.
  EXPECT_NE(get("console/console.css").headers["etag"], etag);
}

TEST_F(ConsoleFiles, TheConsoleWithoutItsSlashRedirectsSoThatRelativeAddressesResolveUnderIt) {
  zv::testing::CurlResponse response = get("console");
  // 308 keeps the method. The relative location "console/" makes relative links in the page
  // resolve under console/.
  EXPECT_EQ(response.status, 308);
  EXPECT_EQ(response.headers["location"], "console/");
}

TEST_F(ConsoleFiles, UnknownFilesAndOtherMethodsAreRefused) {
  EXPECT_EQ(get("console/secrets.txt").status, 404);
  // An encoded slash does not lead out of console/; the name is unknown, so the answer is 404.
  EXPECT_EQ(get("console/..%2Falerts.db").status, 404);
  EXPECT_EQ(get("console/a/b").status, 404);
  // A known file asked for with another method gets 405, not 404.
  EXPECT_EQ(zv::testing::curl({.url = server_.url("console/app.js"), .method = "POST"}).status,
            405);
}

TEST(ConsoleContentTypes, FollowTheExtension) {
  EXPECT_EQ(content_type_of("a.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_of("a.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_of("a.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_of("a.svg"), "image/svg+xml");
  // A name with no extension falls back to a generic binary type.
  EXPECT_EQ(content_type_of("a"), "application/octet-stream");
}

}  // namespace
}  // namespace zanvil::alerts::console
