/*
 * Reads and writes the JSON form of the maintainer's snapshots. Each read goes through an
 * ObjectReader with required fields, so a missing "url", "tokens" or "cache_snapshots" fails the
 * whole read. Each to_json writes the same keys back, and the nested token cache and the array use
 * their own read and to_json.
 */
#include "service/src/mog_cache/cache_maintainer_snapshot.hpp"

#include <utility>

namespace zv::service::mog_cache {

json::ReadResult<CacheSnapshot> CacheSnapshot::read(const json::Json& value) {
  const auto object = ZV_TRY(json::ObjectReader::of(value, "struct CacheSnapshot"));
  auto url = ZV_TRY(object.required("url", json::read_string));
  auto tokens = ZV_TRY(object.required("tokens", client::tokens::TokenCache::read));
  return CacheSnapshot{.url = std::move(url), .tokens = std::move(tokens)};
}

json::ReadResult<CacheMaintainerSnapshot> CacheMaintainerSnapshot::read(const json::Json& value) {
  const auto object = ZV_TRY(json::ObjectReader::of(value, "struct CacheMaintainerSnapshot"));
  auto snapshots = ZV_TRY(object.required("cache_snapshots", json::array_of(CacheSnapshot::read)));
  return CacheMaintainerSnapshot{.cache_snapshots = std::move(snapshots)};
}

void to_json(client::OrderedJson& out, const CacheSnapshot& snapshot) {
  // Assigning a fresh object drops whatever `out` held before, so only these two keys are written.
  out = client::OrderedJson::object();
  out["url"] = snapshot.url;
  out["tokens"] = client::OrderedJson(snapshot.tokens);
}

void to_json(client::OrderedJson& out, const CacheMaintainerSnapshot& snapshot) {
  out = client::OrderedJson::object();
  out["cache_snapshots"] = client::OrderedJson(snapshot.cache_snapshots);
}

}  // namespace zv::service::mog_cache
