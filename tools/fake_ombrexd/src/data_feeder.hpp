#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/fake_ombrexd/src/crash_data.hpp"
#include "tools/fake_ombrexd/src/description.hpp"
#include "tools/fake_ombrexd/src/record_generator.hpp"
#include "utils/src/error.hpp"

namespace zv::fake_ombrexd {

// The most records one project's history may be generated with; a description asking for
// more is refused rather than exhausting memory.
inline constexpr std::uint64_t kMaxGeneratedRecords = 50'000'000;

// DataFeeder: fills the projects' tables with synthetic records: the history at start-up,
// then, on a thread of its own, a trickle of new records every second. Every project that is
// not deleted gets a table; the generator fills those the data settings select, each with its
// own seed (the settings' seed mixed with the project's name).
class DataFeeder {
 public:
  // Makes the tables and the generators; `now` resolves the relative times of the settings.
  DataFeeder(const Description& description, CrashData& data, std::uint64_t now);
  ~DataFeeder();  // stops the trickle
  DataFeeder(const DataFeeder&) = delete;
  DataFeeder& operator=(const DataFeeder&) = delete;

  // Generates the history [start, end) of every filled project, logging the progress.
  Result<void> fill_history();
  // Adds the records of [trickle position, now) and moves the position to `now`; the position
  // starts at the end of the history, or at start-up when that lies in the past.
  void trickle_until(std::uint64_t now);
  // Starts the thread that calls trickle_until every second (only when the rate is above 0).
  void start_trickle();

 private:
  // Feed: one filled project.
  struct Feed {
    std::string name;  // universe/project, for the log
    std::shared_ptr<SharedTable> table;
    std::unique_ptr<RecordGenerator> generator;
  };

  Result<void> fill(Feed& feed);
  void run_trickle();

  CrashData& data_;
  GeneratorSettings settings_;
  std::uint64_t start_;
  std::uint64_t end_;
  std::uint64_t trickle_origin_;
  std::uint64_t trickle_position_;
  std::vector<Feed> feeds_;
  std::mutex feed_mutex_;  // the generators' state and the trickle position

  std::mutex mutex_;  // stopping_
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zv::fake_ombrexd
