#include "bench/support/thread_cpu.hpp"

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

namespace zv::bench {
namespace {

double seconds_of(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

}  // namespace

std::set<std::string> thread_ids() {
  std::set<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(entry.path().filename().string());
  }
  return ids;
}

std::set<std::string> threads_started_by(const std::function<void()>& start) {
  const std::set<std::string> before = thread_ids();
  start();
  std::set<std::string> started;
  std::ranges::set_difference(thread_ids(), before, std::inserter(started, started.end()));
  return started;
}

double thread_seconds(const std::set<std::string>& ids) {
  double seconds = 0;
  for (const std::string& id : ids) {
    std::ifstream schedstat(fmt::format("/proc/self/task/{}/schedstat", id));
    double nanoseconds = 0;
    if (schedstat >> nanoseconds) {
      seconds += nanoseconds / 1e9;
    }
  }
  return seconds;
}

double this_thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double process_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

}  // namespace zv::bench
