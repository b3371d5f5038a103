#pragma once

#include <atomic>
#include <filesystem>
#include <memory>

#include "client/src/deduplication/deduplication_cache.hpp"
#include "client/src/json_helpers.hpp"
#include "client/src/tokens/token_cache.hpp"
#include "utils/src/error.hpp"
#include "utils/src/json/json_reader.hpp"

namespace zv::service::mog_cache {

// MogObjects: the token cache and the deduplication cache of one query server, each behind
// an atomically swapped pointer: readers take the current value without waiting, a refresh
// swaps a complete new value in.
class MogObjects {
 public:
  MogObjects();
  MogObjects(client::tokens::TokenCache tokens, client::deduplication::DeduplicationCache dedup);
  // Takes over the current values; only for objects no other thread sees yet.
  MogObjects(MogObjects&& other) noexcept;
  MogObjects& operator=(MogObjects&&) = delete;

  std::shared_ptr<const client::tokens::TokenCache> tokens() const { return tokens_.load(); }
  std::shared_ptr<const client::deduplication::DeduplicationCache> deduplication() const {
    return deduplication_.load();
  }
  void replace_tokens(client::tokens::TokenCache tokens);
  void replace_deduplication(client::deduplication::DeduplicationCache deduplication);

  // One flat object: "tokens" beside the deduplication members.
  static json::ReadResult<MogObjects> read(const json::Json& value);
  client::OrderedJson to_json() const;

 private:
  std::atomic<std::shared_ptr<const client::tokens::TokenCache>> tokens_;
  std::atomic<std::shared_ptr<const client::deduplication::DeduplicationCache>> deduplication_;
};

}  // namespace zv::service::mog_cache
