#pragma once

#include <any>
#include <concepts>
#include <exception>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace zv {

// ErrorKind: a copyable value with a display text; carried in an Error's chain and found
// again by type with Error::find, which is how callers pick a status or a retry.
template <class K>
concept ErrorKind = std::copy_constructible<K> && requires(const K& kind) {
  { kind.message() } -> std::convertible_to<std::string>;
};

// Error is a failure as a value: a chain of context frames, outermost first when shown.
// Each frame is a message and optionally a typed kind.
class Error {
 public:
  explicit Error(std::string message) { frames_.push_back({std::move(message), {}}); }

  template <ErrorKind K>
  Error(K kind) {  // NOLINT(google-explicit-constructor): kinds convert like messages do
    push(std::move(kind));
  }

  static Error from_exception(const std::exception& e) { return Error(e.what()); }

  // Adds a frame on top of the chain.
  Error& context(std::string message) & {
    frames_.push_back({std::move(message), {}});
    return *this;
  }
  Error&& context(std::string message) && { return std::move(context(std::move(message))); }
  template <ErrorKind K>
  Error& context(K kind) & {
    push(std::move(kind));
    return *this;
  }
  template <ErrorKind K>
  Error&& context(K kind) && {
    return std::move(context(std::move(kind)));
  }

  // The display form: the outermost message.
  const std::string& message() const { return frames_.back().message; }

  // The debug form: the outermost message, then a blank line, "Caused by:" and one indented
  // line per cause, numbered when there is more than one.
  std::string debug() const;

  // Every message, outermost first.
  std::vector<std::string> chain() const;

  // The outermost frame whose kind is K, or null.
  template <class K>
  const K* find() const {
    for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
      if (const K* kind = std::any_cast<K>(&it->kind)) {
        return kind;
      }
    }
    return nullptr;
  }
  template <class K>
  bool is() const {
    return find<K>() != nullptr;
  }

 private:
  struct Frame {
    std::string message;
    std::any kind;
  };

  template <ErrorKind K>
  void push(K kind) {
    std::string message = kind.message();
    frames_.push_back({std::move(message), std::any(std::move(kind))});
  }

  std::vector<Frame> frames_;  // innermost first
};

template <class T>
using Result = std::expected<T, Error>;

// The failure branch of a Result, for `return zv::fail("...")`.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) {
  return std::unexpected(std::move(error));
}
template <ErrorKind K>
std::unexpected<Error> fail(K kind) {
  return std::unexpected(Error(std::move(kind)));
}

// Adds a context frame to a failed result; a success passes through unchanged.
template <class T, class C>
Result<T> with_context(Result<T> result, C&& context) {
  if (!result) {
    result.error().context(std::forward<C>(context));
  }
  return result;
}

// Stops the process: runs the fatal hook (by default "fatal: <message>" on standard error; see
// fatal_hook.hpp) and aborts. Only for states the service cannot run in.
[[noreturn]] void fatal(std::string_view message);

namespace detail {
template <class R>
decltype(auto) take_value(R&& result) {
  if constexpr (std::is_void_v<typename std::remove_cvref_t<R>::value_type>) {
    return;
  } else {
    return std::move(*result);
  }
}
}  // namespace detail

}  // namespace zv

// ZV_TRY(expr): evaluates a Result (or any std::expected whose error converts to the caller's
// error type); on failure returns its error from the enclosing function, otherwise yields
// the value.
#define ZV_TRY(...)                                              \
  ({                                                             \
    auto&& zv_try_result_ = (__VA_ARGS__);                       \
    if (!zv_try_result_.has_value()) [[unlikely]] {              \
      return std::unexpected(std::move(zv_try_result_).error()); \
    }                                                            \
    ::zv::detail::take_value(std::move(zv_try_result_));         \
  })

// ZV_TRY_CTX(expr, context): like ZV_TRY, adding a context frame (a message or a kind) to
// the error; the context expression is evaluated only on failure.
#define ZV_TRY_CTX(expr, ...)                                                                      \
  ({                                                                                               \
    auto&& zv_try_result_ = (expr);                                                                \
    if (!zv_try_result_.has_value()) [[unlikely]] {                                                \
      return std::unexpected(::zv::Error(std::move(zv_try_result_).error()).context(__VA_ARGS__)); \
    }                                                                                              \
    ::zv::detail::take_value(std::move(zv_try_result_));                                           \
  })

template <>
struct fmt::formatter<zv::Error> : fmt::formatter<std::string_view> {
  auto format(const zv::Error& error, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.message(), ctx);
  }
};
