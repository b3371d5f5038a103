#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tools/fake_ombrexd/src/description.hpp"
#include "tools/fake_ombrexd/src/mog_store.hpp"

namespace zv::fake_ombrexd {

// Access: what one session may see: a role in each visible project of each visible universe,
// or, for a service's session, every project of every universe the server serves.
class Access {
 public:
  static constexpr std::string_view kServiceRole = "admin";

  static Access everything();
  static Access of_user(const UserDescription& user);

  // The session's role in the project, when it may see it (the project need not exist).
  std::optional<std::string> role(std::string_view universe, std::string_view project) const;
  bool sees_universe(std::string_view universe) const;
  // Universe-level objects need the universe, project objects the project.
  bool sees(const MogPlace& place) const;

 private:
  bool everything_ = false;
  std::map<std::string, std::map<std::string, std::string>, std::less<>> roles_;
};

}  // namespace zv::fake_ombrexd
