/*
 * Builds the JSON bodies a scripted query server answers with: the configuration document, the
 * login answer, the universe configuration objects and error objects. It installs the first three
 * on a RecordingHttpServer under the service's request paths. The configuration and login bodies
 * share one builder, so the universes and projects they report always agree.
 */
#include "service/tests/query_server_script.hpp"

#include <nlohmann/json.hpp>

namespace zv::service::service_testing {
namespace {

using nlohmann::json;

// Universes are keyed by name and numbered from 1 in list order; project ids restart at 1 in each
// universe. For example, {u1: [p1, p2]} gives u1 id 1 with p1 as pid 1 and p2 as pid 2, both with
// universe 1.
json config_json(const std::vector<ScriptedUniverse>& universes,
                 const std::optional<std::string>& user_universe) {
  json document = {{"universes", json::object()}};
  std::uint64_t universe_id = 0;
  for (const ScriptedUniverse& universe : universes) {
    ++universe_id;
    json projects_ext = json::array();
    std::uint64_t pid = 0;
    for (const std::string& project : universe.projects) {
      projects_ext.push_back({{"role", "admin"},
                              {"name", project},
                              {"pid", ++pid},
                              {"universe", universe_id},
                              {"owner", 1},
                              {"deleted", 0}});
    }
    // A duplicate name overwrites the earlier entry but still uses up an id.
    document["universes"][universe.name] = {{"projects_ext", projects_ext},
                                            {"projects", universe.projects}};
  }
  if (user_universe) {
    // The user's universe always has id 1, whatever its position in the list.
    document["universe"] = {{"name", *user_universe}, {"id", 1}};
  }
  return document;
}

}  // namespace

std::string config_body(const std::vector<ScriptedUniverse>& universes,
                        const std::optional<std::string>& user_universe) {
  return config_json(universes, user_universe).dump();
}

std::string login_body(std::string_view token, const std::vector<ScriptedUniverse>& universes) {
  // The login answer never names a user universe, only the universes and the token.
  json answer = config_json(universes, std::nullopt);
  answer["token"] = token;
  return answer.dump();
}

std::string mog_universes_body(const std::vector<ScriptedUniverse>& universes) {
  json objects = json::array();
  // Ids are numbered from 1 in list order, and the deleted flag is sent as 0 or 1.
  std::uint32_t id = 0;
  for (const ScriptedUniverse& universe : universes) {
    objects.push_back(
        {{"id", ++id}, {"name", universe.name}, {"deleted", universe.deleted ? 1 : 0}});
  }
  // One get action on configuration/universe and one matching result with code 0.
  return json{{"actions", {{{"action", "get"}, {"type", "configuration/universe"}}}},
              {"results", {{{"result", objects}, {"code", 0}}}}}
      .dump();
}

std::string error_body(std::string_view message, int code) {
  return json{{"error", {{"message", message}, {"code", code}}}}.dump();
}

void script_query_server(zv::testing::RecordingHttpServer& server,
                         const std::vector<ScriptedUniverse>& universes) {
  const std::optional<std::string> user_universe =
      universes.empty() ? std::nullopt : std::optional(universes.front().name);
  server.set_reply_for(std::string(kConfigPath), {.body = config_body(universes, user_universe)});
  server.set_reply_for(std::string(kLoginPath), {.body = login_body(kServiceToken, universes)});
  server.set_reply_for(std::string(kMogPath), {.body = mog_universes_body(universes)});
}

}  // namespace zv::service::service_testing
