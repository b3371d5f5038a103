/*
 * Keeps prepared SQLite statements per connection, keyed by SQL text, and finds a connection's
 * cache through a process-wide registry keyed by the raw sqlite handle. The constructor and
 * destructor write the registry under an exclusive lock, and of() reads it under a shared one.
 */
#include "service/src/database/statement_cache.hpp"

#include <mutex>
#include <shared_mutex>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace zv::service {
namespace {

// Caches by connection handle, so that code holding only an SQLite::Database finds the cache
// of a pooled connection.
struct Registry {
  std::shared_mutex mutex;
  std::unordered_map<const void*, StatementCache*> caches;
};

Registry& registry() {
  static Registry* instance = new Registry();  // never destroyed: detached threads use it
  return *instance;
}

}  // namespace

StatementCache::StatementCache(SQLite::Database& conn) : conn_(conn) {
  std::lock_guard lock(registry().mutex);
  registry().caches[conn_.getHandle()] = this;
}

StatementCache::~StatementCache() {
  std::lock_guard lock(registry().mutex);
  registry().caches.erase(conn_.getHandle());
}

StatementCache* StatementCache::of(const SQLite::Database& conn) {
  std::shared_lock lock(registry().mutex);
  const auto found = registry().caches.find(conn.getHandle());
  return found == registry().caches.end() ? nullptr : found->second;
}

StatementCache::Slot* StatementCache::borrow(const std::string& sql) {
  auto found = slots_.find(sql);
  if (found == slots_.end()) {
    // At 64 entries, unused slots are dropped before the new one is prepared; slots in use stay,
    // so with all 64 in use the cache grows to 65.
    if (slots_.size() >= kCapacity) {
      drop_unused();
    }
    // Prepared before the insert, so SQL that fails to compile leaves no slot behind.
    auto statement = std::make_unique<SQLite::Statement>(conn_, sql);
    found = slots_.emplace(sql, Slot{std::move(statement), false}).first;
  }
  if (found->second.in_use) {
    return nullptr;
  }
  found->second.in_use = true;
  // The pointer survives later inserts because unordered_map keeps elements in place on rehash,
  // and drop_unused erases only slots not in use.
  return &found->second;
}

void StatementCache::drop_unused() {
  std::erase_if(slots_, [](const auto& entry) { return !entry.second.in_use; });
}

}  // namespace zv::service
