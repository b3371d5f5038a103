/*
 * Generates synthetic crash records into the project tables. The constructor makes a table for
 * every live project and a RecordGenerator for each selected one. fill_history then writes [start,
 * end) an hour at a time. start_trickle runs a thread that calls trickle_until every second to add
 * the records since the last position. The destructor sets stopping_, wakes that thread and joins
 * it.
 */
#include "tools/fake_ombrexd/src/data_feeder.hpp"

#include <algorithm>
#include <chrono>
#include <functional>

#include "utils/src/log.hpp"
#include "utils/src/time_helpers.hpp"

#include <fmt/format.h>

namespace zv::fake_ombrexd {
namespace {

constexpr std::string_view kTarget = "fake_ombrexd::data_feeder";
// History is generated and stored an hour at a time, so progress can be logged.
constexpr std::uint64_t kChunkSeconds = 3600;
constexpr int kProgressSteps = 10;

bool selected(const GeneratorSettings& settings, const std::string& name) {
  // With no project list every project is selected; names are compared as "universe/project".
  return !settings.projects ||
         std::ranges::find(*settings.projects, name) != settings.projects->end();
}

std::uint64_t project_seed(std::uint64_t seed, const std::string& name) {
  // Mixing in the hash of the name gives each project its own seed from the single configured
  // seed.
  return seed ^ (std::hash<std::string>{}(name)*0x9e3779b97f4a7c15ULL);
}

std::uint64_t now_seconds() {
  return static_cast<std::uint64_t>(utils::get_time());
}

}  // namespace

DataFeeder::DataFeeder(const Description& description, CrashData& data, std::uint64_t now)
    : data_(data),
      settings_(description.data),
      start_(description.data.start.resolve(now)),
      end_(description.data.end.resolve(now)),
      trickle_origin_(std::max(end_, now)),
      trickle_position_(trickle_origin_) {
  for (const UniverseDescription& universe : description.universes) {
    for (const ProjectDescription& project : universe.projects) {
      // A deleted universe counts all of its projects as deleted, so none of them gets a table.
      if (project.deleted || universe.deleted) {
        continue;
      }
      data_.add_table(universe.name, project.name);
      const std::string name = universe.name + "/" + project.name;
      if (!selected(settings_, name)) {
        continue;
      }
      auto table = data_.find(universe.name, project.name);
      // The generator is built under the table's write lock because its constructor is given the
      // table itself.
      auto generator = table->write([&](CrashTable& rows) {
        return std::make_unique<RecordGenerator>(settings_, project_seed(settings_.seed, name), now,
                                                 rows);
      });
      feeds_.push_back({name, std::move(table), std::move(generator)});
    }
  }
}

DataFeeder::~DataFeeder() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  }
}

Result<void> DataFeeder::fill_history() {
  for (Feed& feed : feeds_) {
    ZV_TRY(fill(feed));
  }
  return {};
}

Result<void> DataFeeder::fill(Feed& feed) {
  const std::uint64_t total = feed.generator->count(start_, end_, settings_.rate, start_);
  // The check runs before the reserve, so oversized settings fail instead of allocating.
  if (total > kMaxGeneratedRecords) {
    return fail(fmt::format("the data settings make {} records for {}; at most {} are generated",
                            total, feed.name, kMaxGeneratedRecords));
  }
  log::info(kTarget, "Generating {} records for {} from {} to {}", total, feed.name, start_, end_);
  feed.table->write([&](CrashTable& rows) { rows.reserve(total); });
  std::uint64_t done = 0;
  int reported = 0;
  // For example, start 0 and end 9000 give the chunks [0,3600), [3600,7200) and [7200,9000).
  for (std::uint64_t from = start_; from < end_; from += std::min(kChunkSeconds, end_ - from)) {
    const std::uint64_t to = from + std::min(kChunkSeconds, end_ - from);
    auto rows = feed.generator->generate(from, to, settings_.rate, start_);
    const std::size_t added = rows.size();
    feed.table->write([&](CrashTable& table) { table.insert(std::move(rows)); });
    data_.count_ingested(added);
    done += added;
    // Progress is counted in tenths, and an empty total counts as complete, which avoids dividing
    // by zero. For example, 3 of 10 records gives step 3, logged as 30%.
    const int step = total == 0 ? kProgressSteps : static_cast<int>(done * kProgressSteps / total);
    if (step > reported) {
      reported = step;
      log::info(kTarget, "Generated {} of {} records for {} ({}%)", done, total, feed.name,
                step * 100 / kProgressSteps);
    }
  }
  return {};
}

void DataFeeder::trickle_until(std::uint64_t now) {
  std::lock_guard lock(feed_mutex_);
  // A time at or before the position adds nothing, so a clock that steps back does not generate
  // the same records again.
  if (now <= trickle_position_) {
    return;
  }
  for (Feed& feed : feeds_) {
    auto rows =
        feed.generator->generate(trickle_position_, now, settings_.trickle_rate, trickle_origin_);
    const std::size_t added = rows.size();
    feed.table->write([&](CrashTable& table) { table.insert(std::move(rows)); });
    data_.count_ingested(added);
    log::debug(kTarget, "Trickled {} records into {}", added, feed.name);
  }
  trickle_position_ = now;
}

void DataFeeder::start_trickle() {
  // Nothing starts for a rate of 0 or below, for no selected projects, or when the thread already
  // runs.
  if (settings_.trickle_rate <= 0 || feeds_.empty() || thread_.joinable()) {
    return;
  }
  log::info(kTarget, "Adding {} records per second to each of {} projects", settings_.trickle_rate,
            feeds_.size());
  thread_ = std::thread([this] { run_trickle(); });
}

void DataFeeder::run_trickle() {
  std::unique_lock lock(mutex_);
  // wait_for returns true once stopping_ is set, and otherwise after a second. mutex_ is released
  // during each trickle so the destructor can set stopping_ while records are being generated.
  while (!wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; })) {
    lock.unlock();
    trickle_until(now_seconds());
    lock.lock();
  }
}

}  // namespace zv::fake_ombrexd
