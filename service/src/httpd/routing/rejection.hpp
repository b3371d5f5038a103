#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "service/src/httpd/routing/error_reply.hpp"

namespace zv::service::httpd {

// Rejection: why a request was not answered by a route. The recovery step turns every
// rejection into a response, so handlers can stop at the first failed check and return one.
class Rejection {
 public:
  // NotFound: no route's path matched.
  struct NotFound {
    friend bool operator==(const NotFound&, const NotFound&) = default;
  };
  // MethodNotAllowed: a route's path matched, but none of those routes takes the method.
  struct MethodNotAllowed {
    friend bool operator==(const MethodNotAllowed&, const MethodNotAllowed&) = default;
  };
  // MissingHeader: a required request header is absent.
  struct MissingHeader {
    std::string name;
    friend bool operator==(const MissingHeader&, const MissingHeader&) = default;
  };
  // InvalidHeader: a request header is present but its value cannot be used.
  struct InvalidHeader {
    std::string name;
    friend bool operator==(const InvalidHeader&, const InvalidHeader&) = default;
  };
  // InvalidQuery: the query string cannot be decoded into the parameters the route needs.
  struct InvalidQuery {
    std::string reason;
    friend bool operator==(const InvalidQuery&, const InvalidQuery&) = default;
  };

  using Reason = std::variant<NotFound, MethodNotAllowed, MissingHeader, InvalidHeader,
                              InvalidQuery, RespondErrorReject>;

  // NOLINTBEGIN(google-explicit-constructor): each reason is a rejection
  Rejection(NotFound reason) : reason_(reason) {}
  Rejection(MethodNotAllowed reason) : reason_(reason) {}
  Rejection(MissingHeader reason) : reason_(std::move(reason)) {}
  Rejection(InvalidHeader reason) : reason_(std::move(reason)) {}
  Rejection(InvalidQuery reason) : reason_(std::move(reason)) {}
  Rejection(RespondErrorReject reason) : reason_(std::move(reason)) {}
  // NOLINTEND(google-explicit-constructor)

  const Reason& reason() const { return reason_; }
  // The reason if it is of type R, else null.
  template <class R>
  const R* get() const {
    return std::get_if<R>(&reason_);
  }

  friend bool operator==(const Rejection&, const Rejection&) = default;

 private:
  Reason reason_;
};

// A rejection carrying the error answer (status, message, code).
Rejection reject_err(unsigned status, std::string message, std::uint32_t code);

}  // namespace zv::service::httpd
