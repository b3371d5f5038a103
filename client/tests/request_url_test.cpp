/*
 * Tests that request URLs read from JSON are normalised and written back as that string. Non-URL
 * strings and non-string values are rejected with messages that name what was found.
 */
#include "client/src/request_url.hpp"

#include <gtest/gtest.h>

namespace zv::client {
namespace {

TEST(RequestUrl, ReadsAbsoluteUrlsAndRejectsEverythingElse) {
  const auto read = read_request_url(json::Json("HTTPS://Example.COM:443/x/../y"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->inner.str(), "https://example.com/y");
  EXPECT_EQ(OrderedJson(*read).dump(), R"("https://example.com/y")");

  EXPECT_EQ(read_request_url(json::Json("not a url")).error().message(),
            R"(invalid value: string "not a url", expected a string representing a valid url)");
  EXPECT_EQ(read_request_url(json::Json(5)).error().message(),
            "invalid type: integer `5`, expected a string representing a valid url");
}

}  // namespace
}  // namespace zv::client
