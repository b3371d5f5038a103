/*
 * Builds, swaps and serialises the two caches of MogObjects. Each cache sits in an atomic shared
 * pointer to a const value, so a replace publishes a whole new value while readers keep the
 * pointer they already loaded. read and to_json use the caches' own member readers and writers on
 * one flat JSON object, token cache first and then deduplication.
 */
#include "service/src/mog_cache/mog_objects.hpp"

#include <utility>

namespace zv::service::mog_cache {

using client::deduplication::DeduplicationCache;
using client::tokens::TokenCache;

MogObjects::MogObjects() : MogObjects(TokenCache{}, DeduplicationCache::empty()) {}

MogObjects::MogObjects(TokenCache tokens, DeduplicationCache dedup)
    : tokens_(std::make_shared<const TokenCache>(std::move(tokens))),
      deduplication_(std::make_shared<const DeduplicationCache>(std::move(dedup))) {}

// Loads each pointer once; the moved-from object keeps its pointers, so both end up sharing the
// same immutable caches.
MogObjects::MogObjects(MogObjects&& other) noexcept
    : tokens_(other.tokens_.load()), deduplication_(other.deduplication_.load()) {}

void MogObjects::replace_tokens(TokenCache tokens) {
  tokens_.store(std::make_shared<const TokenCache>(std::move(tokens)));
}

void MogObjects::replace_deduplication(DeduplicationCache deduplication) {
  deduplication_.store(std::make_shared<const DeduplicationCache>(std::move(deduplication)));
}

json::ReadResult<MogObjects> MogObjects::read(const json::Json& value) {
  const auto object = ZV_TRY(json::ObjectReader::of(value, "struct MogObjects"));
  auto tokens = ZV_TRY(TokenCache::read_members(object));
  auto deduplication = ZV_TRY(DeduplicationCache::read_members(object));
  return MogObjects(std::move(tokens), std::move(deduplication));
}

client::OrderedJson MogObjects::to_json() const {
  client::OrderedJson out = client::OrderedJson::object();
  tokens()->write_members(out);
  deduplication()->write_members(out);
  return out;
}

}  // namespace zv::service::mog_cache
