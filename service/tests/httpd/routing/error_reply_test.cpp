/*
 * Tests how failures become HTTP answers. recover_from_rejection writes a RespondErrorReject as a
 * JSON error body with its status, and writes standard rejections as short plain text.
 * convert_error_to_reject picks a status, message and code for an Error by running a table of
 * classifiers. error_table places library rows before and after the framework rows.
 * map_error_to_rejection uses whichever table was installed last, and passes successful responses
 * through.
 */
#include "service/src/httpd/routing/error_reply.hpp"

#include <string>
#include <utility>
#include <vector>

#include "service/src/database/database_errors.hpp"
#include "service/src/database/postgresql/pg_error.hpp"
#include "service/src/httpd/routing/convert_error.hpp"
#include "service/src/httpd/routing/json_body.hpp"
#include "service/src/httpd/routing/recovery.hpp"
#include "service/src/httpd/routing/rejection.hpp"
#include "utils/src/error.hpp"
#include "utils/src/error_kinds.hpp"
#include "utils/src/json/json_reader.hpp"

#include <gtest/gtest.h>

namespace zv::service::httpd {
namespace {

// FakeRequestFailure, FakeAuthError: stand-ins for the query-server client's kinds, which
// arrive through the classifier hook.
struct FakeRequestFailure {
  // Each message text becomes the reply message when its row matches, so the cases below can name
  // the text exactly.
  std::string message() const { return "request to ombrexd failed"; }
};
struct FakeAuthError {
  std::string message() const { return "access denied: bad token"; }
};

// Any rejection other than RespondErrorReject records a failure and yields a default reply, so the
// comparison that follows fails instead of crashing.
RespondErrorReject answer_of(const Rejection& rejection) {
  const auto* reply = rejection.get<RespondErrorReject>();
  EXPECT_NE(reply, nullptr);
  return reply != nullptr ? *reply : RespondErrorReject{};
}

// The body must match byte for byte: message before code, quotes inside the message escaped, and a
// byte that is not UTF-8 replaced in the output rather than causing a refusal.
TEST(ErrorReplyTest, RecoveryWritesTheErrorBodyByteForByte) {
  const std::pair<RespondErrorReject, std::string> cases[] = {
      {RespondErrorReject::new_unauthorized(),
       R"({"error":{"message":"Unauthorized request","code":6}})"},
      {RespondErrorReject::new_(503, "pool \"main\" empty", 65537),
       R"({"error":{"message":"pool \"main\" empty","code":65537}})"},
      // Error texts may quote client bytes that are not UTF-8; they are replaced, not refused.
      {RespondErrorReject::new_(400, "bad \xFF byte", 32768),
       "{\"error\":{\"message\":\"bad \xEF\xBF\xBD byte\",\"code\":32768}}"},
  };
  for (const auto& [reject, body] : cases) {
    const HttpResponse response = recover_from_rejection(reject);
    EXPECT_EQ(response.status, reject.status);
    EXPECT_EQ(response.body, body);
    EXPECT_EQ(response.header("content-type"), "application/json");
  }
  // reject_err yields a rejection that recovery writes in the same JSON form.
  EXPECT_EQ(recover_from_rejection(reject_err(404, "alert x not found", 4)).body,
            R"({"error":{"message":"alert x not found","code":4}})");
}

TEST(ErrorReplyTest, StandardRejectionsGetShortPlainTextAnswers) {
  // Each standard kind has a fixed status. Header names are quoted into the text, and query
  // reasons are appended after a colon.
  const std::tuple<Rejection, unsigned, std::string> cases[] = {
      {Rejection::NotFound{}, 404, "Not found"},
      {Rejection::MethodNotAllowed{}, 405, "HTTP method not allowed"},
      {Rejection::MissingHeader{"X-Ombrex-Token"}, 400,
       "Missing request header \"X-Ombrex-Token\""},
      {Rejection::InvalidHeader{"X-Ombrex-Location"}, 400,
       "Invalid request header \"X-Ombrex-Location\""},
      {Rejection::InvalidQuery{"missing field `project`"}, 400,
       "Invalid query string: missing field `project`"},
  };
  for (const auto& [rejection, status, body] : cases) {
    const HttpResponse response = recover_from_rejection(rejection);
    EXPECT_EQ(response.status, status) << body;
    EXPECT_EQ(response.body, body);
    EXPECT_EQ(response.header("content-type"), "text/plain; charset=utf-8");
  }
}

TEST(ConvertErrorTest, TheFrameworkTableAnswersEachKind) {
  struct Case {
    const char* name;
    Error error;
    RespondErrorReject expected;
  };
  // Most rows take the outermost context as the message, for example "reading the list query"
  // rather than the argument error's own text. The JSON request row instead takes its own reason,
  // and ignores "ctx". For PgError, the flag chooses between 503 with code 65537 and 400 with code
  // 65536. The last case shows that rows are tried in table order, not chain order: the
  // InvalidArgError row wins even though PoolError is outermost, yet the message is still the
  // outer "no connection".
  const Case cases[] = {
      {"invalid argument, outermost message",
       Error(utils::InvalidArgError{"limit", "x"}).context("reading the list query"),
       RespondErrorReject::new_(400, "reading the list query", 32768)},
      {"no database connection", Error(PoolError{"Timed out waiting 30000 ms"}),
       RespondErrorReject::new_(503, "Timed out waiting 30000 ms", 65537)},
      {"PostgreSQL connection lost mid-statement",
       Error(postgresql::PgError{"57P01", true, "terminating connection"}).context("listing"),
       RespondErrorReject::new_(503, "listing", 65537)},
      {"PostgreSQL statement refused on a live connection",
       Error(postgresql::PgError{"23505", false, "duplicate key"}).context("creating"),
       RespondErrorReject::new_(400, "creating", 65536)},
      {"JSON reading", Error(json::missing_field("name")).context("decoding stored alert"),
       RespondErrorReject::new_(500, "decoding stored alert", 65536)},
      {"bad JSON request, its reason",
       Error(JsonRequestDeserializationError{"Error deserializing JSON: EOF"}).context("ctx"),
       RespondErrorReject::new_(400, "Error deserializing JSON: EOF", 32768)},
      {"unknown kind with a context message",
       Error(utils::NotFoundError{"alert"}).context("loading alert"),
       RespondErrorReject::new_(400, "loading alert", 65536)},
      {"plain error", Error("socket closed"),
       RespondErrorReject::new_(400, "socket closed", 65536)},
      {"row order, not chain order",
       Error(utils::InvalidArgError{"a", "b"}).context(PoolError{"no connection"}),
       RespondErrorReject::new_(400, "no connection", 32768)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(answer_of(convert_error_to_reject(c.error)), c.expected) << c.name;
  }
}

TEST(ConvertErrorTest, LibrariesAddTheirRowsAroundTheFrameworkOnes) {
  // Rows in the first list are tried before the framework rows, so FakeRequestFailure wins over
  // InvalidArgError. Rows in the second list come after, so a PoolError in the same chain beats
  // FakeAuthError and gives 503. The third argument fixes the message regardless of the error's
  // own text.
  const std::vector<ErrorClassifier> table =
      error_table({error_classifier<FakeRequestFailure>(500, 65536)},
                  {error_classifier<FakeAuthError>(401, 6, "Unauthorized request")});
  const std::pair<Error, RespondErrorReject> cases[] = {
      {Error(utils::InvalidArgError{"a", "b"}).context(FakeRequestFailure{}),
       RespondErrorReject::new_(500, "request to ombrexd failed", 65536)},
      {Error(FakeAuthError{}), RespondErrorReject::new_unauthorized()},
      {Error(FakeAuthError{}).context(PoolError{"no connection"}),
       RespondErrorReject::new_(503, "no connection", 65537)},
  };
  for (const auto& [error, expected] : cases) {
    EXPECT_EQ(answer_of(convert_error_to_reject(error, table)), expected) << error.message();
  }
  // Without the rows the client's kinds are unknown errors.
  EXPECT_EQ(answer_of(convert_error_to_reject(Error(FakeAuthError{}))),
            RespondErrorReject::new_(400, "access denied: bad token", 65536));
}

TEST(ConvertErrorTest, MapErrorToRejectionUsesTheInstalledTable) {
  // The installed table is shared by all tests. It is restored before any assertion can stop this
  // test early, so later tests see only the framework rows.
  install_error_classifiers(error_table({}, {error_classifier<FakeAuthError>(401, 6, "nope")}));
  const auto mapped = map_error_to_rejection(std::unexpected(Error(FakeAuthError{})));
  install_error_classifiers(framework_error_classifiers());
  ASSERT_FALSE(mapped.has_value());
  EXPECT_EQ(answer_of(mapped.error()), RespondErrorReject::new_(401, "nope", 6));

  // A successful response is passed through untouched.
  const auto passed = map_error_to_rejection(HttpResponse::json(200, "[]"));
  ASSERT_TRUE(passed.has_value());
  EXPECT_EQ(passed->body, "[]");
}

}  // namespace
}  // namespace zv::service::httpd
