#pragma once

#include <string>
#include <vector>

#include "client/src/json_helpers.hpp"
#include "client/src/tokens/token_cache.hpp"
#include "utils/src/json/json_reader.hpp"

// What the coordinator hands the other nodes of its cluster from its configuration-object
// caches: the tokens of every query server (deduplication settings stay local).
namespace zv::service::mog_cache {

// CacheSnapshot: {"url": text, "tokens": the token cache's own object}.
struct CacheSnapshot {
  std::string url;
  client::tokens::TokenCache tokens;

  static json::ReadResult<CacheSnapshot> read(const json::Json& value);
  bool operator==(const CacheSnapshot&) const = default;
};

// CacheMaintainerSnapshot: {"cache_snapshots": [CacheSnapshot, ...]}.
struct CacheMaintainerSnapshot {
  std::vector<CacheSnapshot> cache_snapshots;

  static json::ReadResult<CacheMaintainerSnapshot> read(const json::Json& value);
  bool operator==(const CacheMaintainerSnapshot&) const = default;
};

void to_json(client::OrderedJson& out, const CacheSnapshot& snapshot);
void to_json(client::OrderedJson& out, const CacheMaintainerSnapshot& snapshot);

}  // namespace zv::service::mog_cache
