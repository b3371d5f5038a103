#include "alerts/src/api/map_error_to_rejection.hpp"

#include <string>
#include <vector>

#include "alerts/src/alert_errors.hpp"
#include "client/src/errors.hpp"
#include "service/src/database/database_errors.hpp"
#include "service/src/httpd/routing/convert_error.hpp"
#include "service/src/httpd/routing/error_reply.hpp"
#include "service/src/httpd/routing/json_body.hpp"
#include "service/src/service_error_table.hpp"
#include "utils/src/error_kinds.hpp"
#include "utils/src/json/json_body_reader.hpp"
#include "utils/src/json/json_reader.hpp"

#include <gtest/gtest.h>

namespace zanvil::alerts::api {
namespace {

namespace httpd = zv::service::httpd;

// Every kind a handler of the alerts API can fail with, from both families of kinds with
// shared names (the alerting program's and the framework's) and the query-server client's,
// with the status, code and message the client gets. The table is the one a running service
// installs.
TEST(MapErrorToRejection, AnswersEveryKindAHandlerCanReturn) {
  httpd::install_error_classifiers(zv::service::service_error_table());
  struct Case {
    const char* what;
    zv::Error error;
    unsigned status;
    std::uint32_t code;
    std::string message;
  };
  const std::vector<Case> cases = {
      // The alerting program's kinds: not found is 404, code 4; the framework does not know
      // the others, so they answer 400 with code 65536.
      {"alert_errors::NotFoundError", alert_errors::NotFoundError{"alert"}, 404, 4,
       "alert not found"},
      {"alert_errors::NotFoundError under context",
       zv::Error(alert_errors::NotFoundError{"target"}).context("creating alert"), 404, 4,
       "creating alert"},
      {"alert_errors::NotFoundError under a kind the framework knows",
       zv::Error(alert_errors::NotFoundError{"target"})
           .context(zv::client::RequestFailureError{"ombrexd", "x"}),
       404, 4, "ombrexd request failed: x"},
      {"alert_errors::InvalidArgError", alert_errors::InvalidArgError{"page_token", "invalid"}, 400,
       65536, "invalid argument page_token value 'invalid'"},
      {"alert_errors::RequestFailedError", alert_errors::RequestFailedError{"mog", "refused"}, 400,
       65536, "mog request failed: refused"},
      {"alert_errors::InvalidFormatError",
       alert_errors::InvalidFormatError{"comparison_type on AlertTrigger t"}, 400, 65536,
       "invalid format for comparison_type on AlertTrigger t"},
      {"alert_errors::InvariantViolatedError", alert_errors::InvariantViolatedError{"too many"},
       400, 65536, "An internal invariant was violated: too many"},
      {"alert_errors::TransientOmbrexdError", alert_errors::TransientOmbrexdError{"busy"}, 400,
       65536, "Nonfatal ombrexd error busy"},
      {"alert_errors::WorkflowFailedError", alert_errors::WorkflowFailedError{3}, 400, 65536,
       "Workflow process exited abnormally. Exit code: Some(3)"},
      // The framework's kinds of the same names answer by the framework's own rules.
      {"zv::utils::InvalidArgError", zv::utils::InvalidArgError{"limit", "must be >= 0"}, 400,
       32768, "invalid argument limit value 'must be >= 0'"},
      {"zv::utils::NotFoundError", zv::utils::NotFoundError{"service"}, 400, 65536,
       "service not found"},
      {"zv::utils::InvalidFormatError", zv::utils::InvalidFormatError{"x"}, 400, 65536,
       "invalid format for x"},
      {"zv::utils::SubprocessTimeoutError", zv::utils::SubprocessTimeoutError{}, 400, 65536,
       "subprocess execution timed out"},
      // The database's kinds.
      {"PoolError", zv::service::PoolError{"timed out waiting for a connection"}, 503, 65537,
       "timed out waiting for a connection"},
      {"DatabaseError", zv::service::DatabaseError{5, 5, "database is locked"}, 400, 65536,
       "database is locked"},
      {"RecordNotFound", zv::service::RecordNotFound{}, 400, 65536, "Record not found"},
      // JSON.
      {"json::ReadError", zv::json::ReadError("expected a string"), 500, 65536,
       "expected a string"},
      {"JsonRequestDeserializationError",
       zv::service::httpd::JsonRequestDeserializationError{"Error deserializing JSON: x"}, 400,
       32768, "Error deserializing JSON: x"},
      // The query-server client's kinds.
      {"client::RequestFailureError", zv::client::RequestFailureError{"ombrexd config", "down"},
       500, 65536, "ombrexd config request failed: down"},
      {"client::OmbrexdRequestFailureError", zv::client::OmbrexdRequestFailureError{"boom", 3}, 400,
       65536, "Ombrexd error 3: boom"},
      {"client::AuthError", zv::client::access_denied("no"), 401, 6, "Unauthorized request"},
      // No kind at all.
      {"plain message", zv::Error("something broke"), 400, 65536, "something broke"},
  };
  for (const Case& c : cases) {
    const httpd::Rejection rejection = map_error_to_rejection(c.error);
    const auto* answer = rejection.get<httpd::RespondErrorReject>();
    ASSERT_NE(answer, nullptr) << c.what;
    EXPECT_EQ(answer->status, c.status) << c.what;
    EXPECT_EQ(answer->err.code, c.code) << c.what;
    EXPECT_EQ(answer->err.message, c.message) << c.what;
  }
}

}  // namespace
}  // namespace zanvil::alerts::api
