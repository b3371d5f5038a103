#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "service/src/httpd/http_message.hpp"
#include "service/src/httpd/routing/rejection.hpp"
#include "utils/src/error.hpp"

// Turning a handler's error into the framework's error answer.
namespace zv::service::httpd {

// ErrorClassifier: one row of the error table: the kind it recognises anywhere in an error's
// chain, and the status, code and message of the answer.
struct ErrorClassifier {
  std::function<bool(const Error&)> matches;
  unsigned status;
  std::uint32_t code;
  std::function<std::string(const Error&)> message;
};

// A row for kind K answered with the error's outermost message.
template <ErrorKind K>
ErrorClassifier error_classifier(unsigned status, std::uint32_t code) {
  return {[](const Error& err) { return err.is<K>(); }, status, code,
          [](const Error& err) { return err.message(); }};
}

// A row for kind K answered with a fixed message.
template <ErrorKind K>
ErrorClassifier error_classifier(unsigned status, std::uint32_t code, std::string message) {
  return {[](const Error& err) { return err.is<K>(); }, status, code,
          [message = std::move(message)](const Error&) { return message; }};
}

// A row for kind K whose message is taken from the kind (`message_of(const K&)`).
template <ErrorKind K, class F>
ErrorClassifier error_classifier_with(unsigned status, std::uint32_t code, F message_of) {
  return {[](const Error& err) { return err.is<K>(); }, status, code,
          [message_of = std::move(message_of)](const Error& err) {
            return std::string(message_of(*err.find<K>()));
          }};
}

// The framework's own rows, in order: invalid argument (400, 32768), no database connection
// (503, 65537), a PostgreSQL connection lost mid-statement (503, 65537), JSON reading (500,
// 65536), bad JSON request (400, 32768, its reason).
std::vector<ErrorClassifier> framework_error_classifiers();

// The whole table: `before`, the framework's rows, then `after`. The query-server client
// library puts its request failure row (500, 65536) before and its authentication row (401,
// 6, "Unauthorized request") after the framework's rows, and installs the result.
std::vector<ErrorClassifier> error_table(std::vector<ErrorClassifier> before,
                                         std::vector<ErrorClassifier> after);

// Replaces the table used by convert_error_to_reject; done at start-up, before serving.
void install_error_classifiers(std::vector<ErrorClassifier> table);
// The table in force (the framework's rows until another is installed).
std::shared_ptr<const std::vector<ErrorClassifier>> installed_error_classifiers();

// The answer for a handler's error: the first matching row decides; an error of no listed
// kind answers 400 with its outermost message and code 65536.
Rejection convert_error_to_reject(const Error& err, std::span<const ErrorClassifier> table);
// The same with the installed table.
Rejection convert_error_to_reject(const Error& err);

// A handler's reply, or its error converted with the installed table.
std::expected<HttpResponse, Rejection> map_error_to_rejection(Result<HttpResponse> result);

}  // namespace zv::service::httpd
