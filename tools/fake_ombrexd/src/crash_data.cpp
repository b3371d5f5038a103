/*
 * Keeps every project's SharedTable in a map guarded by a reader-writer lock, so lookups run in
 * parallel and only add_table takes the lock exclusively. stats copies the map through tables()
 * and then reads each table under that table's own lock, so reading a large table never holds up
 * lookups.
 */
#include "tools/fake_ombrexd/src/crash_data.hpp"

#include <mutex>

namespace zv::fake_ombrexd {

void CrashData::add_table(const std::string& universe, const std::string& project) {
  std::unique_lock lock(mutex_);
  // try_emplace leaves an existing entry untouched, so adding a project twice keeps its records.
  tables_.try_emplace({universe, project}, std::make_shared<SharedTable>());
}

std::shared_ptr<SharedTable> CrashData::find(const std::string& universe,
                                             const std::string& project) const {
  std::shared_lock lock(mutex_);
  const auto found = tables_.find({universe, project});
  // The returned shared_ptr keeps the table alive for the caller after the map lock is released.
  return found == tables_.end() ? nullptr : found->second;
}

std::vector<std::pair<std::pair<std::string, std::string>, std::shared_ptr<SharedTable>>>
CrashData::tables() const {
  std::shared_lock lock(mutex_);
  return {tables_.begin(), tables_.end()};
}

std::vector<TableStats> CrashData::stats() const {
  std::vector<TableStats> out;
  for (const auto& [key, table] : tables()) {
    TableStats stats{.universe = key.first, .project = key.second};
    table->read([&](const CrashTable& rows) {
      stats.records = rows.size();
      // Rows are kept in time order, so the first and last stamps are the oldest and newest; an
      // empty table leaves both at 0.
      const auto stamps = rows.ints(IntColumnId::TimestampReceived);
      if (!stamps.empty()) {
        stats.oldest = stamps.front();
        stats.newest = stamps.back();
      }
    });
    out.push_back(std::move(stats));
  }
  return out;
}

}  // namespace zv::fake_ombrexd
