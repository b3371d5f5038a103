/*
 * Tests the builder for raw request arguments. Method and URL are required; headers, query
 * parameters, body and timeout stay absent unless set. build returns a result whose error names
 * the first missing required field.
 */
#include "client/src/raw_request_args.hpp"

#include <chrono>

#include <gtest/gtest.h>

namespace zv::client {
namespace {

TEST(RawRequestArgsBuilder, BuildsWithOnlyMethodAndUrlAndLeavesTheRestAbsent) {
  const auto url = *utils::Url::parse("http://h/x");
  const auto args = RawRequestArgs::builder(HttpMethod::Post, url).build();
  ASSERT_TRUE(args);
  EXPECT_EQ(args->method, HttpMethod::Post);
  EXPECT_EQ(args->url, url);
  EXPECT_FALSE(args->headers);
  EXPECT_FALSE(args->qparams);
  EXPECT_FALSE(args->body);
  EXPECT_FALSE(args->timeout);

  // Each optional setter is applied once, and the built arguments must hold exactly the value
  // given.
  const auto full = RawRequestArgs::builder(HttpMethod::Get, url)
                        .headers({{"A", "1"}})
                        .qparams({{"q", "2"}})
                        .body("b")
                        .timeout(std::chrono::seconds(7))
                        .build();
  ASSERT_TRUE(full);
  EXPECT_EQ(full->headers, (TextPairs{{"A", "1"}}));
  EXPECT_EQ(full->qparams, (TextPairs{{"q", "2"}}));
  EXPECT_EQ(full->body, "b");
  EXPECT_EQ(full->timeout, std::chrono::seconds(7));
}

TEST(RawRequestArgsBuilder, NamesTheFirstMissingRequiredField) {
  // method is checked before url, so an empty builder reports method even though url is missing
  // too.
  EXPECT_EQ(RawRequestArgsBuilder().build().error().message(), "`method` must be initialized");
  EXPECT_EQ(RawRequestArgsBuilder().method(HttpMethod::Get).build().error().message(),
            "`url` must be initialized");
  // The error compares equal to one made with uninitialized_field("url"), so callers can match on
  // the kind and not only on the text.
  EXPECT_EQ(RawRequestArgsBuilder().method(HttpMethod::Get).build().error(),
            RawRequestArgsBuilderError::uninitialized_field("url"));
  // A validation error's message is the given text unchanged, with no prefix.
  EXPECT_EQ(RawRequestArgsBuilderError::validation_error("bad mix").message(), "bad mix");
}

TEST(RawRequestArgsBuilder, ErrorConvertsToAnErrorThatKeepsItsKind) {
  const Error error = RawRequestArgsBuilder().build().error();
  EXPECT_EQ(error.message(), "`method` must be initialized");
  // After conversion to the general Error, the builder error can still be recovered with find.
  EXPECT_NE(error.find<RawRequestArgsBuilderError>(), nullptr);
}

}  // namespace
}  // namespace zv::client
