/*
 * Measures processor time through Linux's /proc files and the clock calls: for the given threads
 * of this process (from schedstat), for the calling thread, for the whole process (getrusage), and
 * for another process with its direct children (parsed from /proc/<pid>/stat). threads_started_by
 * compares the thread ids seen before and after a start call. thread_seconds then sums the run
 * time of those ids, so a benchmark can split out the share of whatever the call started.
 */
#include "bench/support/thread_cpu.hpp"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include <fmt/format.h>

namespace zv::bench {
namespace {

// A timeval holds whole seconds and microseconds: 2 s and 500000 µs give 2.5.
double seconds_of(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// ProcStat: what /proc/<pid>/stat says of a process's parent and processor time.
struct ProcStat {
  int parent = 0;
  double own_seconds = 0;       // utime + stime
  double children_seconds = 0;  // cutime + cstime: of the children it has reaped
};

std::optional<ProcStat> proc_stat(const std::filesystem::path& dir) {
  std::ifstream file(dir / "stat");
  std::string text;
  if (!std::getline(file, text)) {
    return std::nullopt;
  }
  // The command name (field 2) may hold spaces: the fields after it follow its last ')'.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string state;
  ProcStat stat;
  fields >> state >> stat.parent;
  std::string skipped;
  // Skips fields 5 to 13, so the next reads are utime, stime, cutime and cstime, fields 14 to 17.
  for (int field = 5; field < 14; ++field) {
    fields >> skipped;
  }
  double utime = 0, stime = 0, cutime = 0, cstime = 0;
  if (!(fields >> utime >> stime >> cutime >> cstime)) {
    return std::nullopt;
  }
  // The four times are counted in clock ticks: at 100 ticks per second, 250 ticks of utime plus
  // stime make 2.5 seconds.
  const auto ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  stat.own_seconds = (utime + stime) / ticks;
  stat.children_seconds = (cutime + cstime) / ticks;
  return stat;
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
  // Both sets are sorted, as set_difference needs. A thread that began before `start`, or ended
  // before the second scan, is not counted.
  std::ranges::set_difference(thread_ids(), before, std::inserter(started, started.end()));
  return started;
}

double thread_seconds(const std::set<std::string>& ids) {
  double seconds = 0;
  for (const std::string& id : ids) {
    std::ifstream schedstat(fmt::format("/proc/self/task/{}/schedstat", id));
    double nanoseconds = 0;
    // The first number in schedstat is the thread's run time in nanoseconds. A thread that has
    // ended has no file, so the read fails and the thread adds nothing.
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

double process_tree_seconds(int root) {
  double seconds = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only the numeric entries of /proc are processes; others, such as "self", are skipped.
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name.front()))) {
      continue;
    }
    const auto stat = proc_stat(entry.path());
    if (!stat) {
      continue;  // ended meanwhile
    }
    // The root adds its own time and the time of the children it has reaped. A live direct child
    // adds only its own time, so no child is counted twice. Grandchildren are not walked.
    if (name == std::to_string(root)) {
      seconds += stat->own_seconds + stat->children_seconds;
    } else if (stat->parent == root) {
      seconds += stat->own_seconds;
    }
  }
  return seconds;
}

double process_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

}  // namespace zv::bench
