#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testsupport/src/recording_http_server.hpp"

// Scripting a RecordingHttpServer as a query server: the documents it answers the service's
// configuration, login and configuration-object requests with.
namespace zv::service::service_testing {

inline constexpr std::string_view kConfigPath = "/api/config";
inline constexpr std::string_view kLoginPath = "/api/login";
inline constexpr std::string_view kMogPath = "/api/mog";
inline constexpr std::string_view kServiceToken = "service-token";

// ScriptedUniverse: a universe as the scripted query server describes it.
struct ScriptedUniverse {
  std::string name;
  std::vector<std::string> projects;
  bool deleted = false;  // the flag its configuration object carries
};

// The configuration document listing `universes` (projects with their details); the caller's
// own universe is `user_universe` when given.
std::string config_body(const std::vector<ScriptedUniverse>& universes,
                        const std::optional<std::string>& user_universe = std::nullopt);
// A login answer: `token` beside the configuration document.
std::string login_body(std::string_view token, const std::vector<ScriptedUniverse>& universes);
// The answer to a get of the universe configuration objects.
std::string mog_universes_body(const std::vector<ScriptedUniverse>& universes);
// The query server's error object.
std::string error_body(std::string_view message, int code);

// Makes `server` answer like a query server serving `universes`: the configuration document
// for any token (the first universe as the caller's own), logins handing out kServiceToken,
// and the universe objects.
void script_query_server(zv::testing::RecordingHttpServer& server,
                         const std::vector<ScriptedUniverse>& universes);

}  // namespace zv::service::service_testing
