#pragma once

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tools/fake_ombrexd/src/access.hpp"
#include "tools/fake_ombrexd/src/description.hpp"

namespace zv::fake_ombrexd {

// Session: who a token belongs to and what it may see.
struct Session {
  enum class Kind : std::uint8_t { User, Service };

  Kind kind = Kind::User;
  std::string name;                      // the user's or the service's
  std::optional<std::uint32_t> user_id;  // users only
  std::optional<std::string> home;       // the user's own universe
  Access access;
};

// SessionRegistry: the tokens the server accepts: the users' tokens of the description, and
// a fresh token for every service login, scoped to every universe the server serves.
class SessionRegistry {
 public:
  explicit SessionRegistry(const Description& description);

  std::optional<Session> find(std::string_view token) const;
  // A new random token for the service, accepted from now on.
  std::string open_service_session(const std::string& service);

 private:
  // TokenHash lets lookups by borrowed text skip building a string.
  struct TokenHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view token) const {
      return std::hash<std::string_view>{}(token);
    }
  };

  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, Session, TokenHash, std::equal_to<>> sessions_;
};

}  // namespace zv::fake_ombrexd
