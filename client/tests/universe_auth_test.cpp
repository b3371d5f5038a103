/*
 * Checks that UniverseAuth::authorize_project grants only a project whose name matches exactly,
 * with case and trailing spaces counted, and pairs the first such project with the user. Every
 * other name, the empty name, and an empty project list are refused with "project not in scope".
 */
#include "client/src/universe_auth.hpp"

#include <gtest/gtest.h>

namespace zv::client {
namespace {

OmbrexProject project(std::string name, std::uint64_t pid) {
  return OmbrexProject{.role = "member", .name = std::move(name), .pid = pid, .universe = 1};
}

TEST(UniverseAuth, AuthorizesTheFirstProjectOfExactlyThatName) {
  const UniverseAuth auth{"u", {project("Alpha", 1), project("alpha", 2), project("alpha", 3)}};

  const auto found = auth.authorize_project("alpha");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (ProjectAuth{"u", project("alpha", 2)}));

  for (const std::string_view name : {"ALPHA", "alpha ", "beta", ""}) {
    const auto denied = auth.authorize_project(name);
    ASSERT_FALSE(denied) << name;
    EXPECT_EQ(denied.error(), access_denied("project not in scope"));
  }
  EXPECT_FALSE((UniverseAuth{"u", {}}.authorize_project("alpha")));
}

}  // namespace
}  // namespace zv::client
