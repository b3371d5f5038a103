/*
 * Reads the configuration objects found in a query server's JSON and writes them back with the
 * same members in the same order. Each read checks for an object, then reads its required and
 * optional members one by one and stops at the first failure; each writer rebuilds an ordered
 * object. Booleans travel as the integers 0 and 1, and absent optional texts are written as null
 * instead of being left out.
 */
#include "client/src/mog/mog_objects.hpp"

#include <utility>

namespace zv::client::mog {
namespace {

using json::Json;
using json::ObjectReader;
using json::ReadResult;

// The expectation named in the read error when a flag is wrong.
constexpr std::string_view kZeroOrOne = "zero or one";

// Absent optional texts are written as null, as the cache files expect.
OrderedJson optional_text(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

// Writes a flag as the 1 or 0 that read_flag accepts.
int flag_value(bool flag) {
  return flag ? 1 : 0;
}

}  // namespace

// Accepts only the integers 0 and 1: a JSON boolean or a floating-point number fails as a wrong
// type, and an integer such as 2 fails as a wrong value.
ReadResult<bool> read_flag(const Json& value) {
  if (!value.is_number_integer()) {
    return std::unexpected(json::invalid_type(value, kZeroOrOne));
  }
  // Compared as JSON values, so both a signed and an unsigned integer 0 match.
  if (value == 0) {
    return false;
  }
  if (value == 1) {
    return true;
  }
  return std::unexpected(json::invalid_value(value, kZeroOrOne));
}

ReadResult<Universe> Universe::read(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct Universe"));
  // Members are read in a fixed order, so a value with several bad members reports the first of
  // them in this order.
  const auto id = ZV_TRY(object.required("id", json::read_u32));
  auto name = ZV_TRY(object.required("name", json::read_string));
  const auto deleted = ZV_TRY(object.required("deleted", read_flag));
  return Universe{.id = id, .name = std::move(name), .deleted = deleted};
}

ReadResult<Project> Project::read(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct Project"));
  const auto pid = ZV_TRY(object.required("pid", json::read_u32));
  const auto universe = ZV_TRY(object.required("universe", json::read_u32));
  auto name = ZV_TRY(object.required("name", json::read_string));
  const auto owner = ZV_TRY(object.required("owner", json::read_u32));
  const auto deleted = ZV_TRY(object.required("deleted", read_flag));
  return Project{
      .pid = pid,
      .universe = universe,
      .name = std::move(name),
      .owner = owner,
      .deleted = deleted,
  };
}

// Unlike the numeric ids of universes, a token's id is read as text.
ReadResult<Token> Token::read(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct Token"));
  auto id = ZV_TRY(object.required("id", json::read_string));
  const auto project = ZV_TRY(object.required("project", json::read_u32));
  const auto owner = ZV_TRY(object.required("owner", json::read_u32));
  const auto expires = ZV_TRY(object.required("expires", json::read_u32));
  const auto deleted = ZV_TRY(object.required("deleted", read_flag));
  return Token{
      .id = std::move(id),
      .project = project,
      .owner = owner,
      .expires = expires,
      .deleted = deleted,
  };
}

// capabilities is read as a single text, not as a list.
ReadResult<ApiToken> ApiToken::read(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct ApiToken"));
  auto id = ZV_TRY(object.required("id", json::read_string));
  const auto project = ZV_TRY(object.required("project", json::read_u32));
  auto capabilities = ZV_TRY(object.required("capabilities", json::read_string));
  const auto owner = ZV_TRY(object.required("owner", json::read_u32));
  // A missing metadata member gives no value, which to_json writes back as null.
  auto metadata = ZV_TRY(object.optional("metadata", json::read_string));
  return ApiToken{
      .id = std::move(id),
      .project = project,
      .capabilities = std::move(capabilities),
      .owner = owner,
      .metadata = std::move(metadata),
  };
}

ReadResult<Deduplication> Deduplication::read(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct Deduplication"));
  const auto project = ZV_TRY(object.required("project", json::read_u32));
  auto name = ZV_TRY(object.required("name", json::read_string));
  const auto id = ZV_TRY(object.required("id", json::read_u32));
  const auto owner = ZV_TRY(object.required("owner", json::read_u32));
  // languages and platforms are optional, enabled is read as a plain number and not as a 0-or-1
  // flag, and priority is the one signed member.
  auto languages = ZV_TRY(object.optional("languages", json::read_string));
  auto platforms = ZV_TRY(object.optional("platforms", json::read_string));
  const auto enabled = ZV_TRY(object.required("enabled", json::read_u32));
  auto rules = ZV_TRY(object.required("rules", json::read_string));
  const auto priority = ZV_TRY(object.required("priority", json::read_i32));
  return Deduplication{
      .project = project,
      .name = std::move(name),
      .id = id,
      .owner = owner,
      .languages = std::move(languages),
      .platforms = std::move(platforms),
      .enabled = enabled,
      .rules = std::move(rules),
      .priority = priority,
  };
}

// The configuration is kept as text and not parsed further here.
ReadResult<ProjectDeduplicationSettings> ProjectDeduplicationSettings::read(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct ProjectDeduplicationSettings"));
  const auto pid = ZV_TRY(object.required("pid", json::read_u32));
  auto configuration = ZV_TRY(object.required("configuration", json::read_string));
  return ProjectDeduplicationSettings{.pid = pid, .configuration = std::move(configuration)};
}

// A watcher has ten members, of which only action_args is optional.
ReadResult<WatcherNew> WatcherNew::read(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct WatcherNew"));
  auto name = ZV_TRY(object.required("name", json::read_string));
  const auto project = ZV_TRY(object.required("project", json::read_u32));
  const auto owner = ZV_TRY(object.required("owner", json::read_u32));
  auto event_type = ZV_TRY(object.required("event_type", json::read_string));
  auto action = ZV_TRY(object.required("action", json::read_string));
  auto action_args = ZV_TRY(object.optional("action_args", json::read_string));
  auto action_type = ZV_TRY(object.required("action_type", json::read_string));
  const auto period = ZV_TRY(object.required("period", json::read_u32));
  const auto sum = ZV_TRY(object.required("sum", json::read_u32));
  auto settings = ZV_TRY(object.required("settings", json::read_string));
  return WatcherNew{
      .name = std::move(name),
      .project = project,
      .owner = owner,
      .event_type = std::move(event_type),
      .action = std::move(action),
      .action_args = std::move(action_args),
      .action_type = std::move(action_type),
      .period = period,
      .sum = sum,
      .settings = std::move(settings),
  };
}

// Members are written in the order the reader takes them, with the flag as 0 or 1.
void to_json(OrderedJson& out, const Universe& value) {
  out = OrderedJson::object();
  out["id"] = value.id;
  out["name"] = value.name;
  out["deleted"] = flag_value(value.deleted);
}

// deleted goes through flag_value, so read_flag accepts it again.
void to_json(OrderedJson& out, const Project& value) {
  out = OrderedJson::object();
  out["pid"] = value.pid;
  out["universe"] = value.universe;
  out["name"] = value.name;
  out["owner"] = value.owner;
  out["deleted"] = flag_value(value.deleted);
}

void to_json(OrderedJson& out, const Token& value) {
  out = OrderedJson::object();
  out["id"] = value.id;
  out["project"] = value.project;
  out["owner"] = value.owner;
  out["expires"] = value.expires;
  out["deleted"] = flag_value(value.deleted);
}

// metadata is always present in the output, as null when absent.
void to_json(OrderedJson& out, const ApiToken& value) {
  out = OrderedJson::object();
  out["id"] = value.id;
  out["project"] = value.project;
  out["capabilities"] = value.capabilities;
  out["owner"] = value.owner;
  out["metadata"] = optional_text(value.metadata);
}

// enabled is written as the number it was read as, not through flag_value.
void to_json(OrderedJson& out, const Deduplication& value) {
  out = OrderedJson::object();
  out["project"] = value.project;
  out["name"] = value.name;
  out["id"] = value.id;
  out["owner"] = value.owner;
  out["languages"] = optional_text(value.languages);
  out["platforms"] = optional_text(value.platforms);
  out["enabled"] = value.enabled;
  out["rules"] = value.rules;
  out["priority"] = value.priority;
}

void to_json(OrderedJson& out, const ProjectDeduplicationSettings& value) {
  out = OrderedJson::object();
  out["pid"] = value.pid;
  out["configuration"] = value.configuration;
}

// action_args is written as null when absent, and every other member as it was read.
void to_json(OrderedJson& out, const WatcherNew& value) {
  out = OrderedJson::object();
  out["name"] = value.name;
  out["project"] = value.project;
  out["owner"] = value.owner;
  out["event_type"] = value.event_type;
  out["action"] = value.action;
  out["action_args"] = optional_text(value.action_args);
  out["action_type"] = value.action_type;
  out["period"] = value.period;
  out["sum"] = value.sum;
  out["settings"] = value.settings;
}

}  // namespace zv::client::mog
