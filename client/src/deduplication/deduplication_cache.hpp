#pragma once

#include <vector>

#include "client/src/json_helpers.hpp"
#include "client/src/mog/mog_objects.hpp"
#include "client/src/ombrex_scope_map.hpp"
#include "client/src/tokens/token_cache.hpp"
#include "utils/src/json/json_reader.hpp"

// Per project, the callstack deduplication rules and the deduplication settings of one query
// server.
namespace zv::client::deduplication {

// One rule set; its JSON form is the rule set's own object.
struct CallstackRules {
  mog::Deduplication deduplication;
  bool operator==(const CallstackRules&) const = default;
};

// A project's settings; JSON {"pid": N, "configuration": text}.
struct DeduplicationSettings {
  mog::ProjectDeduplicationSettings project_deduplication_settings;
  bool operator==(const DeduplicationSettings&) const = default;
};

void to_json(OrderedJson& out, const CallstackRules& rules);
void to_json(OrderedJson& out, const DeduplicationSettings& settings);

// DeduplicationCache: immutable once built; a refresh builds a new one.
struct DeduplicationCache {
  OmbrexScopeMap<std::vector<CallstackRules>> callstack_rules;
  OmbrexScopeMap<DeduplicationSettings> deduplication_settings;

  static DeduplicationCache empty() { return {}; }

  // Rules keep the server's order within a project; a later settings object of a project
  // replaces an earlier one; objects of projects not in `projects` are left out.
  static DeduplicationCache join_mog(
      const tokens::ProjectScopes& projects, const std::vector<mog::Deduplication>& deduplications,
      const std::vector<mog::ProjectDeduplicationSettings>& settings);

  // The members "callstack_rules" and "deduplication_settings" of an enclosing object; each
  // is written only when not empty and reads as empty when missing.
  static json::ReadResult<DeduplicationCache> read_members(const json::ObjectReader& object);
  void write_members(OrderedJson& out) const;

  bool operator==(const DeduplicationCache&) const = default;
};

}  // namespace zv::client::deduplication
