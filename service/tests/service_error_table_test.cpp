/*
 * Checks how the service's error classification table turns errors into HTTP answers, with its
 * client-specific rows placed around the framework's general rows. The first test feeds each case
 * through the table and compares the resulting reply; the second checks that creating a service
 * installs the table for the whole process.
 */
#include "service/src/service_error_table.hpp"

#include "client/src/errors.hpp"
#include "service/src/httpd/routing/error_reply.hpp"
#include "service/src/httpd/routing/rejection.hpp"
#include "service/tests/test_service.hpp"
#include "testsupport/src/scoped_env.hpp"
#include "testsupport/src/temp_dir.hpp"
#include "utils/src/error_kinds.hpp"

#include <gtest/gtest.h>

namespace zv::service {
namespace {

// Expects the rejection to be a reply. On anything else it returns a default reply, so the
// caller's comparison fails too instead of dereferencing null.
httpd::RespondErrorReject answer_to(const Error& error,
                                    std::span<const httpd::ErrorClassifier> table) {
  const httpd::Rejection rejection = httpd::convert_error_to_reject(error, table);
  const auto* answer = rejection.get<httpd::RespondErrorReject>();
  EXPECT_NE(answer, nullptr);
  return answer != nullptr ? *answer : httpd::RespondErrorReject{};
}

TEST(ServiceErrorTable, ClientKindsAnswerAroundTheFrameworkRows) {
  struct Case {
    Error error;
    httpd::RespondErrorReject expected;
  };
  const auto table = service_error_table();
  for (const Case& c : {
           // A request failure answers 500 with the outermost context as the message; access
           // denials and missing authentication parameters answer unauthorized, even under added
           // context.
           Case{Error(client::RequestFailureError{"ombrexd config", "refused"})
                    .context("fetching the watcher"),
                httpd::RespondErrorReject::new_(500, "fetching the watcher", 65536)},
           Case{Error(client::access_denied("invalid hmac")),
                httpd::RespondErrorReject::new_unauthorized()},
           Case{Error(client::AuthError::missing_parameters("project")).context("outer"),
                httpd::RespondErrorReject::new_unauthorized()},
           // The request failure row comes first, the authentication row after the framework's.
           Case{Error(client::RequestFailureError{"ombrexd login", "x"})
                    .context(client::access_denied("x")),
                httpd::RespondErrorReject::new_(500,
                                                "AccessDenied(AccessDeniedError { reason: "
                                                "\"x\" })",
                                                65536)},
           Case{Error(client::access_denied("x")).context(utils::InvalidArgError{"a", "b"}),
                httpd::RespondErrorReject::new_(400, "invalid argument a value 'b'", 32768)},
           Case{Error(client::OmbrexdRequestFailureError{"boom", 3}),
                httpd::RespondErrorReject::new_(400, "Ombrexd error 3: boom", 65536)},
       }) {
    EXPECT_EQ(answer_to(c.error, table), c.expected) << c.error.debug();
  }
}

TEST(ServiceErrorTable, IsInstalledAtStartUp) {
  zv::testing::TempDir dir;
  zv::testing::ScopedEnv testing_env("ZANVIL_SERVICE_TESTING", "1");
  // Starts from the framework table alone, so the unauthorized answer below can only come from the
  // table installed by the service at creation.
  httpd::install_error_classifiers(httpd::framework_error_classifiers());
  const auto service =
      service_testing::TestService::create("svc", 6456, service_testing::test_options(dir));
  ASSERT_TRUE(service);
  EXPECT_EQ(answer_to(Error(client::access_denied("no")), *httpd::installed_error_classifiers()),
            httpd::RespondErrorReject::new_unauthorized());
}

}  // namespace
}  // namespace zv::service
