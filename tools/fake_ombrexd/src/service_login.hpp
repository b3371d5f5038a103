#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/fake_ombrexd/src/description.hpp"
#include "utils/src/error.hpp"

namespace zv::fake_ombrexd {

// ServiceLogin: checks the proof a service sends when it logs in: the HMAC of its nonce under
// the secret of the descriptor file the service is known by. The file is read at every login,
// so a service that generated a new descriptor can log in at once. A nonce is accepted only
// once per service, so a captured login cannot be replayed.
class ServiceLogin {
 public:
  // How many used nonces are remembered per service.
  static constexpr std::size_t kRememberedNonces = 10000;

  explicit ServiceLogin(const std::vector<ServiceDescription>& services);

  // Adds a service, or replaces the one of the same name.
  void add(ServiceDescription service);
  std::vector<ServiceDescription> services() const;

  // Success, or an unauthorized ApiError: unknown service, unreadable descriptor, wrong HMAC,
  // a nonce used before.
  Result<void> verify(const std::string& service, std::string_view nonce, std::string_view hmac);

 private:
  // UsedNonces: the latest nonces of one service, oldest first.
  struct UsedNonces {
    std::set<std::string, std::less<>> known;
    std::deque<std::string> order;
  };

  bool use_nonce(const std::string& service, std::string_view nonce);

  mutable std::mutex mutex_;
  std::map<std::string, ServiceDescription> services_;
  std::map<std::string, UsedNonces> nonces_;
};

}  // namespace zv::fake_ombrexd
