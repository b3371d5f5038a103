#pragma once

namespace zv::service::mog_cache {

// MogCacheMaintainerOptions: which objects the embedding service wants cached.
struct MogCacheMaintainerOptions {
  bool cache_tokens = false;
  bool cache_deduplication = false;
};

}  // namespace zv::service::mog_cache
