/*
 * Maps tokens to sessions. User tokens come from the description at construction, and service
 * tokens are added by open_service_session(). A shared mutex lets lookups run side by side while
 * each new token is inserted exclusively.
 */
#include "tools/fake_ombrexd/src/session_registry.hpp"

#include <mutex>

#include "service/src/descriptor/descriptor.hpp"

namespace zv::fake_ombrexd {

SessionRegistry::SessionRegistry(const Description& description) {
  for (const UserDescription& user : description.users) {
    for (const std::string& token : user.tokens) {
      // emplace keeps the first session if two users list the same token.
      sessions_.emplace(token, Session{.kind = Session::Kind::User,
                                       .name = user.name,
                                       .user_id = user.id,
                                       .home = user.universe,
                                       .access = Access::of_user(user)});
    }
  }
}

std::optional<Session> SessionRegistry::find(std::string_view token) const {
  std::shared_lock lock(mutex_);
  const auto found = sessions_.find(token);
  if (found == sessions_.end()) {
    return std::nullopt;
  }
  // A copy is returned, so the caller still holds the session after the lock is released.
  return found->second;
}

std::string SessionRegistry::open_service_session(const std::string& service) {
  // The descriptor's secret generator: 30 letters and digits from a cryptographic source.
  std::string token = service::Descriptor::generate_secret();
  // The token is generated before the lock is taken, so the exclusive section covers only the
  // insert.
  std::unique_lock lock(mutex_);
  sessions_.insert_or_assign(
      token,
      Session{.kind = Session::Kind::Service, .name = service, .access = Access::everything()});
  return token;
}

}  // namespace zv::fake_ombrexd
