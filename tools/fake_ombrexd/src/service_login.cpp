/*
 * Checks service logins against descriptor files and remembers used nonces. One mutex guards
 * services_ and nonces_. verify() takes it once to copy the descriptor path and again inside
 * use_nonce(); the file is read in between without the lock. A login passes only when the service
 * is known, its descriptor reads, the HMAC matches and the nonce is new.
 */
#include "tools/fake_ombrexd/src/service_login.hpp"

#include <utility>

#include "tools/fake_ombrexd/src/api_error.hpp"
#include "tools/fake_ombrexd/src/descriptor_reader.hpp"
#include "utils/src/log.hpp"

namespace zv::fake_ombrexd {
namespace {

constexpr std::string_view kTarget = "fake_ombrexd::service_login";

}  // namespace

ServiceLogin::ServiceLogin(const std::vector<ServiceDescription>& services) {
  for (const ServiceDescription& service : services) {
    // A later service with a repeated name replaces the earlier one.
    services_.insert_or_assign(service.name, service);
  }
}

void ServiceLogin::add(ServiceDescription service) {
  std::lock_guard lock(mutex_);
  std::string name = service.name;
  services_.insert_or_assign(std::move(name), std::move(service));
}

std::vector<ServiceDescription> ServiceLogin::services() const {
  std::lock_guard lock(mutex_);
  std::vector<ServiceDescription> out;
  // The services come back as copies, in name order.
  for (const auto& [name, service] : services_) {
    out.push_back(service);
  }
  return out;
}

Result<void> ServiceLogin::verify(const std::string& service, std::string_view nonce,
                                  std::string_view hmac) {
  std::filesystem::path descriptor_path;
  {
    std::lock_guard lock(mutex_);
    const auto found = services_.find(service);
    if (found == services_.end()) {
      return fail(ApiError::unauthorized("unknown service " + service));
    }
    // Only the path is copied under the lock; the file is read after the lock is released, so a
    // slow read does not hold up other logins.
    descriptor_path = found->second.descriptor;
  }
  const auto descriptor = read_service_descriptor(descriptor_path);
  if (!descriptor) {
    log::warn(kTarget, "Login of {} refused: {}", service, descriptor.error().debug());
    return fail(ApiError::unauthorized("the descriptor of service " + service + " is unreadable"));
  }
  if (!descriptor->descriptor.valid_hmac(nonce, hmac)) {
    return fail(ApiError::unauthorized("invalid HMAC"));
  }
  // The nonce is recorded only after the HMAC checks out, so a rejected attempt does not use it
  // up.
  if (!use_nonce(service, nonce)) {
    return fail(ApiError::unauthorized("nonce already used"));
  }
  return {};
}

bool ServiceLogin::use_nonce(const std::string& service, std::string_view nonce) {
  std::lock_guard lock(mutex_);
  UsedNonces& used = nonces_[service];
  if (used.known.contains(nonce)) {
    return false;
  }
  used.known.emplace(nonce);
  used.order.emplace_back(nonce);
  // Each service keeps at most kRememberedNonces nonces; past that, the oldest is dropped from
  // both the set and the queue.
  if (used.order.size() > kRememberedNonces) {
    used.known.erase(used.order.front());
    used.order.pop_front();
  }
  return true;
}

}  // namespace zv::fake_ombrexd
