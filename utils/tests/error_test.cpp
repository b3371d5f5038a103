/*
 * Tests the Error chain. context pushes a new outermost message, message() shows that one, and
 * debug() lists the causes below it. find and is search every link for a kind. The helpers fail
 * through ZV_TRY and ZV_TRY_CTX to show that the kind survives added context.
 */
#include "utils/src/error.hpp"

#include "utils/src/error_kinds.hpp"

#include <gtest/gtest.h>

namespace zv {
namespace {

using utils::InvalidArgError;
using utils::NotFoundError;

// Fails with InvalidArgError for zero or negative input and returns the value otherwise.
Result<int> parse_positive(int value) {
  if (value <= 0) {
    return fail(InvalidArgError{"value", std::to_string(value)});
  }
  return value;
}

// ZV_TRY_CTX adds "doubling failed" to a failure, so doubled(-1) reports that text while still
// holding the InvalidArgError.
Result<int> doubled(int value) {
  const int parsed = ZV_TRY_CTX(parse_positive(value), "doubling failed");
  return parsed * 2;
}

Result<void> check(int value) {
  ZV_TRY(parse_positive(value));
  return {};
}

TEST(Error, DisplayIsTheOutermostMessageAndDebugListsTheCauses) {
  Error single("disk full");
  EXPECT_EQ(single.message(), "disk full");
  EXPECT_EQ(single.debug(), "disk full");

  Error two = Error("disk full").context("writing cache");
  EXPECT_EQ(two.message(), "writing cache");
  EXPECT_EQ(two.debug(), "writing cache\n\nCaused by:\n    disk full");

  Error three = Error("disk full").context("writing cache").context("saving session");
  // With more than one cause, debug() numbers them from 0, nearest first; a single cause is
  // unnumbered.
  EXPECT_EQ(three.debug(), "saving session\n\nCaused by:\n    0: writing cache\n    1: disk full");
  EXPECT_EQ(three.chain(),
            (std::vector<std::string>{"saving session", "writing cache", "disk full"}));
}

TEST(Error, KindsAreFoundAnywhereInTheChain) {
  Error error = Error(NotFoundError{"alert"}).context("loading alert 5");
  EXPECT_EQ(error.message(), "loading alert 5");
  ASSERT_NE(error.find<NotFoundError>(), nullptr);
  EXPECT_EQ(error.find<NotFoundError>()->what, "alert");
  EXPECT_FALSE(error.is<InvalidArgError>());

  // Called on the lvalue, context changes `error` in place. Given a kind, its display text becomes
  // the message and is() finds it.
  error.context(InvalidArgError{"id", "x"});
  EXPECT_EQ(error.message(), "invalid argument id value 'x'");
  EXPECT_TRUE(error.is<InvalidArgError>());
}

TEST(Error, TryPropagatesFailuresAndYieldsValues) {
  EXPECT_EQ(doubled(4).value(), 8);
  const auto failed = doubled(-1);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "doubling failed");
  EXPECT_TRUE(failed.error().is<InvalidArgError>());
  EXPECT_TRUE(check(1));
  // The argument is named "value", which gives the repeated word in the message.
  EXPECT_EQ(check(0).error().message(), "invalid argument value value '0'");
}

TEST(Error, UtilityKindsDisplayTheirTexts) {
  EXPECT_EQ(Error(utils::InitializationError{"db parent dir"}).message(),
            "failed initialization: db parent dir");
  EXPECT_EQ(utils::err_not_found("service").message(), "service not found");
  EXPECT_EQ(Error(utils::InvalidFormatError{"trigger"}).message(), "invalid format for trigger");
  EXPECT_EQ(Error(utils::SubprocessTimeoutError{}).message(), "subprocess execution timed out");
}

}  // namespace
}  // namespace zv
