/*
 * Builds the display text of the query-server error kinds and wraps them in zv::Error. AuthError's
 * text names its case followed by its data in a fixed pattern, with the string data JSON-quoted.
 */
#include "client/src/errors.hpp"

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace zv::client {
namespace {

// Quoted and escaped, so that a reason holding quotes or line breaks stays one readable token.
std::string quoted(const std::string& text) {
  // Compact output that keeps non-ASCII bytes as they are; invalid UTF-8 is replaced instead of
  // throwing. For example, a"b becomes "a\"b".
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string render_parameter_error(std::string_view case_name, const ParameterError& error) {
  // Doubled braces are literal braces, so parameter token renders as
  // MissingParameters(ParameterError { parameter: "token" }).
  return fmt::format("{}(ParameterError {{ parameter: {} }})", case_name, quoted(error.parameter));
}

}  // namespace

std::string OmbrexdRequestFailureError::message() const {
  return fmt::format("Ombrexd error {}: {}", code, server_message);
}

AuthError AuthError::missing_parameters(std::string parameter) {
  return AuthError{MissingParameters{ParameterError{std::move(parameter)}}};
}

AuthError AuthError::invalid_parameters(std::string parameter) {
  return AuthError{InvalidParameters{ParameterError{std::move(parameter)}}};
}

std::string AuthError::message() const {
  if (const auto* missing = std::get_if<MissingParameters>(&value)) {
    return render_parameter_error("MissingParameters", missing->error);
  }
  if (const auto* invalid = std::get_if<InvalidParameters>(&value)) {
    return render_parameter_error("InvalidParameters", invalid->error);
  }
  // Past the two checks above, only the AccessDenied case remains.
  const auto& denied = std::get<AccessDenied>(value);
  return fmt::format("AccessDenied(AccessDeniedError {{ reason: {} }})",
                     quoted(denied.error.reason));
}

Error err_request_failure(std::string kind, std::string reason) {
  return Error(RequestFailureError{std::move(kind), std::move(reason)});
}

Error err_ombrexd_request_failure(std::int32_t code, std::string message) {
  // The function takes the code first, but the struct takes the message first.
  return Error(OmbrexdRequestFailureError{std::move(message), code});
}

AuthError access_denied(std::string reason) {
  return AuthError{AuthError::AccessDenied{AccessDeniedError{std::move(reason)}}};
}

}  // namespace zv::client
