#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "utils/src/error.hpp"

// The error kinds every query-server call reports. Each travels inside a zv::Error and is
// recognised again by type, which is how the HTTP layer picks a status for it.
namespace zv::client {

// RequestFailureError: a request to another service failed, or its answer could not be read;
// `kind` names the request ("ombrexd config", "login form", ...).
struct RequestFailureError {
  std::string kind;
  std::string reason;
  std::string message() const { return kind + " request failed: " + reason; }
};

// OmbrexdRequestFailureError: the query server answered with its error object. The server's
// text is `server_message` (a member named `message` would hide the display text).
struct OmbrexdRequestFailureError {
  std::string server_message;
  std::int32_t code = 0;
  std::string message() const;
};

// ParameterError: the authentication parameter that was missing or unusable.
struct ParameterError {
  std::string parameter;
  bool operator==(const ParameterError&) const = default;
};

// AccessDeniedError: why the query server's answer does not let the caller in.
struct AccessDeniedError {
  std::string reason;
  bool operator==(const AccessDeniedError&) const = default;
};

// AuthError: a request could not be authenticated against the query server; the case decides
// between "bad request" (missing or invalid parameters) and "unauthorised" (access denied).
struct AuthError {
  struct MissingParameters {
    ParameterError error;
    bool operator==(const MissingParameters&) const = default;
  };
  struct InvalidParameters {
    ParameterError error;
    bool operator==(const InvalidParameters&) const = default;
  };
  struct AccessDenied {
    AccessDeniedError error;
    bool operator==(const AccessDenied&) const = default;
  };

  std::variant<MissingParameters, InvalidParameters, AccessDenied> value;

  static AuthError missing_parameters(std::string parameter);
  static AuthError invalid_parameters(std::string parameter);

  bool is_access_denied() const { return std::holds_alternative<AccessDenied>(value); }
  // The case name followed by its data, e.g. `AccessDenied(AccessDeniedError { reason: "x" })`.
  std::string message() const;
  bool operator==(const AuthError&) const = default;
};

Error err_request_failure(std::string kind, std::string reason);
Error err_ombrexd_request_failure(std::int32_t code, std::string message);
AuthError access_denied(std::string reason);

}  // namespace zv::client
