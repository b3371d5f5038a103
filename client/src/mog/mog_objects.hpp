#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/src/json_helpers.hpp"
#include "utils/src/json/json_reader.hpp"

// The configuration objects the service reads from query servers, each with its MOG type
// name. Flags are the integers 0 and 1.
namespace zv::client::mog {

// Universe: a tenant of the query server.
struct Universe {
  static constexpr std::string_view mog_type = "configuration/universe";
  std::uint32_t id = 0;
  std::string name;
  bool deleted = false;
  static json::ReadResult<Universe> read(const json::Json& value);
  bool operator==(const Universe&) const = default;
};

// Project: a project of a universe.
struct Project {
  static constexpr std::string_view mog_type = "configuration/project";
  std::uint32_t pid = 0;
  std::uint32_t universe = 0;
  std::string name;
  std::uint32_t owner = 0;
  bool deleted = false;
  static json::ReadResult<Project> read(const json::Json& value);
  bool operator==(const Project&) const = default;
};

// Token: a submission token of a project.
struct Token {
  static constexpr std::string_view mog_type = "configuration/token";
  std::string id;
  std::uint32_t project = 0;
  std::uint32_t owner = 0;
  std::uint32_t expires = 0;
  bool deleted = false;
  static json::ReadResult<Token> read(const json::Json& value);
  bool operator==(const Token&) const = default;
};

// ApiToken: an API token of a project; `metadata` is JSON text the server keeps for it.
struct ApiToken {
  static constexpr std::string_view mog_type = "configuration/api_token";
  std::string id;
  std::uint32_t project = 0;
  std::string capabilities;
  std::uint32_t owner = 0;
  std::optional<std::string> metadata;
  static json::ReadResult<ApiToken> read(const json::Json& value);
  bool operator==(const ApiToken&) const = default;
};

// Deduplication: one callstack deduplication rule set of a project.
struct Deduplication {
  static constexpr std::string_view mog_type = "configuration/deduplication";
  std::uint32_t project = 0;
  std::string name;
  std::uint32_t id = 0;
  std::uint32_t owner = 0;
  std::optional<std::string> languages;
  std::optional<std::string> platforms;
  std::uint32_t enabled = 0;
  std::string rules;
  std::int32_t priority = 0;
  static json::ReadResult<Deduplication> read(const json::Json& value);
  bool operator==(const Deduplication&) const = default;
};

// ProjectDeduplicationSettings: a project's deduplication settings, as JSON text.
struct ProjectDeduplicationSettings {
  static constexpr std::string_view mog_type = "configuration/project_deduplication_settings";
  std::uint32_t pid = 0;
  std::string configuration;
  static json::ReadResult<ProjectDeduplicationSettings> read(const json::Json& value);
  bool operator==(const ProjectDeduplicationSettings&) const = default;
};

// WatcherNew: a workflow watcher, which says how notifications reach an integration.
struct WatcherNew {
  static constexpr std::string_view mog_type = "configuration/watcher_new";
  std::string name;
  std::uint32_t project = 0;
  std::uint32_t owner = 0;
  std::string event_type;
  std::string action;
  std::optional<std::string> action_args;
  std::string action_type;
  std::uint32_t period = 0;
  std::uint32_t sum = 0;
  std::string settings;
  static json::ReadResult<WatcherNew> read(const json::Json& value);
  bool operator==(const WatcherNew&) const = default;
};

// MogObject: a configuration object type: its MOG type name and its reader.
template <class T>
concept MogObject = requires(const json::Json& value) {
  { T::mog_type } -> std::convertible_to<std::string_view>;
  { T::read(value) } -> std::same_as<json::ReadResult<T>>;
};

// A flag: 0 or 1, anything else fails with "zero or one".
json::ReadResult<bool> read_flag(const json::Json& value);

// Writers in declaration order; flags as 0 or 1, absent texts as null.
void to_json(OrderedJson& out, const Universe& value);
void to_json(OrderedJson& out, const Project& value);
void to_json(OrderedJson& out, const Token& value);
void to_json(OrderedJson& out, const ApiToken& value);
void to_json(OrderedJson& out, const Deduplication& value);
void to_json(OrderedJson& out, const ProjectDeduplicationSettings& value);
void to_json(OrderedJson& out, const WatcherNew& value);

}  // namespace zv::client::mog
