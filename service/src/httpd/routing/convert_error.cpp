/*
 * Turns an Error into an HTTP rejection by walking a table of classifiers and taking the first row
 * that matches; each row pairs a predicate with a status, an error code and a message maker. The
 * table in use lives in one process-wide atomic slot. It starts as the framework's rows,
 * install_error_classifiers replaces it whole, and each conversion reads a snapshot of it.
 */
#include "service/src/httpd/routing/convert_error.hpp"

#include <atomic>
#include <iterator>

#include "service/src/database/database_errors.hpp"
#include "service/src/database/postgresql/pg_error.hpp"
#include "service/src/httpd/routing/error_reply.hpp"
#include "service/src/httpd/routing/json_body.hpp"
#include "utils/src/error_kinds.hpp"
#include "utils/src/json/json_body_reader.hpp"
#include "utils/src/json/json_reader.hpp"
#include "utils/src/log.hpp"

namespace zv::service::httpd {
namespace {

constexpr std::string_view kLogTarget = "zv_service::httpd::convert_error";

// A function-local static built once on first use, so conversions that run before any install see
// the framework rows.
std::atomic<std::shared_ptr<const std::vector<ErrorClassifier>>>& table_slot() {
  static std::atomic<std::shared_ptr<const std::vector<ErrorClassifier>>> slot(
      std::make_shared<const std::vector<ErrorClassifier>>(framework_error_classifiers()));
  return slot;
}

}  // namespace

std::vector<ErrorClassifier> framework_error_classifiers() {
  return {
      error_classifier<utils::InvalidArgError>(400, error_code::kInvalidArgument),
      error_classifier<PoolError>(503, error_code::kUnavailable),
      // A statement whose connection the database server ended (a restart, a fail-over): the
      // database is away for a moment, the request is not wrong.
      {[](const Error& err) {
         // Matches only a PgError marked connection_lost; any other PgError falls through to the
         // rows below or to the default.
         const auto* lost = err.find<postgresql::PgError>();
         return lost != nullptr && lost->connection_lost;
       },
       503, error_code::kUnavailable, [](const Error& err) { return err.message(); }},
      error_classifier<json::ReadError>(500, error_code::kInternal),
      error_classifier_with<JsonRequestDeserializationError>(
          400, error_code::kInvalidArgument,
          [](const JsonRequestDeserializationError& e) { return e.reason; }),
      // The body reader's own kind, when a handler reads a body itself: the client's fault too.
      error_classifier_with<json::JsonDeserializationError>(
          400, error_code::kInvalidArgument,
          [](const json::JsonDeserializationError& e) { return request_error_of(e).reason; }),
  };
}

// Rows end up in the order before, framework, after. Since the first match wins, `before` rows
// override framework rows for the same error, and `after` rows see only errors that no earlier row
// took.
std::vector<ErrorClassifier> error_table(std::vector<ErrorClassifier> before,
                                         std::vector<ErrorClassifier> after) {
  std::vector<ErrorClassifier> framework = framework_error_classifiers();
  before.insert(before.end(), std::make_move_iterator(framework.begin()),
                std::make_move_iterator(framework.end()));
  before.insert(before.end(), std::make_move_iterator(after.begin()),
                std::make_move_iterator(after.end()));
  return before;
}

void install_error_classifiers(std::vector<ErrorClassifier> table) {
  // Readers that already loaded the old table keep it alive through their shared_ptr until they
  // finish.
  table_slot().store(std::make_shared<const std::vector<ErrorClassifier>>(std::move(table)));
}

std::shared_ptr<const std::vector<ErrorClassifier>> installed_error_classifiers() {
  return table_slot().load();
}

Rejection convert_error_to_reject(const Error& err, std::span<const ErrorClassifier> table) {
  // The chain is not shown to the client, so keep it for whoever investigates.
  if (log::enabled(kLogTarget, log::Level::Debug)) {
    // Built only when Debug logging is on, since err.debug() assembles the whole chain.
    log::write(kLogTarget, log::Level::Debug, "Request failed: " + err.debug());
  }
  for (const ErrorClassifier& row : table) {
    if (row.matches(err)) {
      return reject_err(row.status, row.message(err), row.code);
    }
  }
  // When no row matched, the result is status 400 with the error's own message, under the internal
  // code.
  return reject_err(400, err.message(), error_code::kInternal);
}

Rejection convert_error_to_reject(const Error& err) {
  return convert_error_to_reject(err, *installed_error_classifiers());
}

std::expected<HttpResponse, Rejection> map_error_to_rejection(Result<HttpResponse> result) {
  if (!result) {
    return std::unexpected(convert_error_to_reject(result.error()));
  }
  return std::move(*result);
}

}  // namespace zv::service::httpd
