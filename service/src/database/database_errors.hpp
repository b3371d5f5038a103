#pragma once

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "utils/src/error.hpp"

#include <SQLiteCpp/Exception.h>

// The error kinds of the database layer and the boundary that turns SQLiteCpp's exceptions
// into error values.
namespace zv::service {

// DatabaseError: an SQLite call failed. The result codes let callers tell a busy, locked or
// full database from a broken statement.
struct DatabaseError {
  int code = 0;
  int extended_code = 0;
  std::string what;
  std::string message() const { return what; }
};

// RecordNotFound: a query that must yield a row yielded none. This is the database's own
// not-found kind, distinct from the utilities' NotFoundError that the API answers with 404.
struct RecordNotFound {
  std::string message() const { return "Record not found"; }
};

// PoolError: no connection could be taken from the pool (time-out, or a connection could not
// be opened). The HTTP layer answers it with 503.
struct PoolError {
  std::string reason;
  std::string message() const { return reason; }
};

// The error value for an exception thrown by SQLiteCpp.
Error database_error(const SQLite::Exception& exception);

namespace detail {
template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};
}  // namespace detail

// Runs `body` and returns its value as a Result; SQLite exceptions become DatabaseError,
// other exceptions plain errors. A body that already returns a Result is passed through, so
// code inside may mix throwing SQLiteCpp calls with ZV_TRY.
template <class F>
auto catch_sqlite(F&& body) {
  using R = std::invoke_result_t<F&>;
  using Out = std::conditional_t<detail::IsResult<R>::value, R, Result<R>>;
  try {
    if constexpr (std::is_void_v<R>) {
      body();
      return Out{};
    } else {
      return Out(body());
    }
  } catch (const SQLite::Exception& exception) {
    return Out(std::unexpected(database_error(exception)));
  } catch (const std::exception& exception) {
    return Out(std::unexpected(Error::from_exception(exception)));
  }
}

// True when the error carries an SQLite busy or locked result (another connection holds the
// lock the call needed).
bool is_busy(const Error& error);

}  // namespace zv::service
