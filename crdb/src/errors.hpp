#pragma once

#include <string>

// The error kinds of the query model.
namespace zv::crdb {

// InvalidFormError: a query-server answer whose shape or content does not match what the query
// asked for; carried in the error chain so callers can tell a bad answer from a failed call.
struct InvalidFormError {
  std::string reason;
  std::string message() const { return "invalid form: " + reason; }
};

}  // namespace zv::crdb
