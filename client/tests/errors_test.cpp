/*
 * Tests the client's error kinds: the text each one shows, and that `find<T>()` still reaches a
 * kind after context is added. Once context is added, `message()` shows that outermost context.
 */
#include "client/src/errors.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zv::client {
namespace {

TEST(ClientErrorKinds, ShowTheirTexts) {
  struct Case {
    Error error;
    std::string expected;
  };
  // `AuthError` texts take a debug-like form: quotes and newlines in the reason appear as \" and
  // \n inside the quoted value.
  const std::vector<Case> cases = {
      {err_request_failure("ombrexd config", "timed out"),
       "ombrexd config request failed: timed out"},
      {err_ombrexd_request_failure(5, "m"), "Ombrexd error 5: m"},
      {err_ombrexd_request_failure(-3, ""), "Ombrexd error -3: "},
      {Error(AuthError::missing_parameters("project")),
       R"(MissingParameters(ParameterError { parameter: "project" }))"},
      {Error(AuthError::invalid_parameters("location")),
       R"(InvalidParameters(ParameterError { parameter: "location" }))"},
      {Error(access_denied("a \"quoted\"\nreason")),
       R"(AccessDenied(AccessDeniedError { reason: "a \"quoted\"\nreason" }))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.expected);
  }
}

TEST(ClientErrorKinds, AreFoundUnderAddedContext) {
  Error error = err_request_failure("mog", "x");
  // The context becomes the message, while the request-failure kind stays findable beneath it.
  error.context("fetching watchers");
  ASSERT_NE(error.find<RequestFailureError>(), nullptr);
  EXPECT_EQ(error.find<RequestFailureError>()->kind, "mog");
  EXPECT_EQ(error.message(), "fetching watchers");

  const Error denied = Error(access_denied("project not in scope")).context("auth");
  const auto* auth = denied.find<AuthError>();
  ASSERT_NE(auth, nullptr);
  EXPECT_TRUE(auth->is_access_denied());
  EXPECT_EQ(*auth, access_denied("project not in scope"));
  // Only the access-denied kind reports true.
  EXPECT_FALSE(AuthError::missing_parameters("token").is_access_denied());
}

}  // namespace
}  // namespace zv::client
