#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "tools/fake_ombrexd/src/crash_table.hpp"

namespace zv::fake_ombrexd {

// TableStats: what the control endpoint reports about one table.
struct TableStats {
  std::string universe;
  std::string project;
  std::size_t records = 0;
  std::uint64_t oldest = 0;  // timestamps; 0 when empty
  std::uint64_t newest = 0;
};

// SharedTable: one project's table behind its own reader-writer lock: queries read it
// concurrently, the generator and the control endpoint write it.
class SharedTable {
 public:
  template <class F>
  auto read(F&& reader) const {
    std::shared_lock lock(mutex_);
    return std::forward<F>(reader)(static_cast<const CrashTable&>(table_));
  }
  template <class F>
  auto write(F&& writer) {
    std::unique_lock lock(mutex_);
    return std::forward<F>(writer)(table_);
  }

 private:
  mutable std::shared_mutex mutex_;
  CrashTable table_;
};

// CrashData: the tables of every project the server serves, by universe and project name,
// and the server's ingestion counter (reported as `tx` with every answer).
class CrashData {
 public:
  // Adds an empty table for the project (no-op when it exists). Tables are made at start-up.
  void add_table(const std::string& universe, const std::string& project);
  // The project's table, or null.
  std::shared_ptr<SharedTable> find(const std::string& universe, const std::string& project) const;
  // Every table with its universe and project name, in name order.
  std::vector<std::pair<std::pair<std::string, std::string>, std::shared_ptr<SharedTable>>> tables()
      const;

  std::uint64_t tx() const { return tx_.load(); }
  void count_ingested(std::uint64_t records) { tx_ += records; }

  std::vector<TableStats> stats() const;

 private:
  using Key = std::pair<std::string, std::string>;

  mutable std::shared_mutex mutex_;
  std::map<Key, std::shared_ptr<SharedTable>> tables_;
  std::atomic<std::uint64_t> tx_ = 0;
};

}  // namespace zv::fake_ombrexd
