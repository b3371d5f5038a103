#pragma once

#include <string_view>

namespace zv::service {

// CommonServiceOps: what framework handlers need from the service without knowing its
// configuration type.
class CommonServiceOps {
 public:
  virtual ~CommonServiceOps() = default;

  // The descriptor's HMAC check of a query server's challenge.
  virtual bool validate_hmac(std::string_view nonce, std::string_view hmac) const = 0;
  // Whether the service logs in to query servers that announce themselves.
  virtual bool auto_login() const = 0;
};

}  // namespace zv::service
