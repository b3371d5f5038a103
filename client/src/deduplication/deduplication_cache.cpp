/*
 * Builds a query server's deduplication cache and maps it to and from JSON. join_mog groups the
 * server's rule sets and settings objects by the scope of their project. read_members and
 * write_members move the two scope maps in and out of an enclosing object. Each rule set and
 * settings object goes through mog's own reader and to_json, wrapped in a one-member struct.
 */
#include "client/src/deduplication/deduplication_cache.hpp"

#include <optional>
#include <utility>

namespace zv::client::deduplication {
namespace {

using json::Json;
using json::ReadResult;

// Reading and writing use the same two keys, so a written cache reads back under the same members.
constexpr std::string_view kCallstackRules = "callstack_rules";
constexpr std::string_view kDeduplicationSettings = "deduplication_settings";

ReadResult<CallstackRules> read_rules(const Json& value) {
  auto deduplication = ZV_TRY(mog::Deduplication::read(value));
  return CallstackRules{.deduplication = std::move(deduplication)};
}

ReadResult<DeduplicationSettings> read_settings(const Json& value) {
  auto settings = ZV_TRY(mog::ProjectDeduplicationSettings::read(value));
  return DeduplicationSettings{.project_deduplication_settings = std::move(settings)};
}

// A scope map member that may be missing, which reads as an empty map.
template <class F>
auto read_optional_scope_map(const json::ObjectReader& object, std::string_view key, F read)
    -> ReadResult<OmbrexScopeMap<json::read_type_t<F>>> {
  // A missing member gives no map rather than an error, while a present but malformed one fails
  // through ZV_TRY.
  auto map = ZV_TRY(object.optional(
      key, [&](const Json& value) { return deserialize_ombrexd_scope_map(value, read); }));
  return map ? std::move(*map) : OmbrexScopeMap<json::read_type_t<F>>{};
}

}  // namespace

void to_json(OrderedJson& out, const CallstackRules& rules) {
  mog::to_json(out, rules.deduplication);
}

void to_json(OrderedJson& out, const DeduplicationSettings& settings) {
  mog::to_json(out, settings.project_deduplication_settings);
}

DeduplicationCache DeduplicationCache::join_mog(
    const tokens::ProjectScopes& projects, const std::vector<mog::Deduplication>& deduplications,
    const std::vector<mog::ProjectDeduplicationSettings>& settings) {
  DeduplicationCache cache = empty();
  for (const auto& deduplication : deduplications) {
    // A deduplication object whose project has no scope is skipped.
    const auto scope = projects.find(deduplication.project);
    if (scope != projects.end()) {
      // operator[] creates an empty list on a scope's first rule set; push_back keeps the server's
      // order within the scope.
      cache.callstack_rules[scope->second].push_back(CallstackRules{deduplication});
    }
  }
  for (const auto& project_settings : settings) {
    const auto scope = projects.find(project_settings.pid);
    if (scope != projects.end()) {
      // insert_or_assign lets a later settings object for the same scope replace an earlier one.
      cache.deduplication_settings.insert_or_assign(scope->second,
                                                    DeduplicationSettings{project_settings});
    }
  }
  return cache;
}

ReadResult<DeduplicationCache> DeduplicationCache::read_members(const json::ObjectReader& object) {
  // Each scope's value is read as an array of rule sets.
  auto rules = ZV_TRY(read_optional_scope_map(object, kCallstackRules, json::array_of(read_rules)));
  auto settings = ZV_TRY(read_optional_scope_map(object, kDeduplicationSettings, read_settings));
  return DeduplicationCache{.callstack_rules = std::move(rules),
                            .deduplication_settings = std::move(settings)};
}

void DeduplicationCache::write_members(OrderedJson& out) const {
  // Empty maps are left out, which still round-trips because a missing member reads as empty.
  if (!callstack_rules.empty()) {
    out[std::string(kCallstackRules)] = serialize_ombrexd_scope_map(callstack_rules);
  }
  if (!deduplication_settings.empty()) {
    out[std::string(kDeduplicationSettings)] = serialize_ombrexd_scope_map(deduplication_settings);
  }
}

}  // namespace zv::client::deduplication
