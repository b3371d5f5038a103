#pragma once

#include <functional>
#include <set>
#include <string>

// Processor time by thread, so that a benchmark running the query server in its own process can
// tell the server's share from the service's.
namespace zv::bench {

// The ids (in /proc/self/task) of this process's threads.
std::set<std::string> thread_ids();

// The threads that appeared while `start` ran: those of whatever it started.
std::set<std::string> threads_started_by(const std::function<void()>& start);

// Processor seconds that the threads `ids` of this process have run (those that have ended
// count no more).
double thread_seconds(const std::set<std::string>& ids);

// Processor seconds of the calling thread.
double this_thread_seconds();

// Processor seconds of the whole process, user and system.
double process_seconds();

// Processor seconds, user and system, of another process `root` and its children: those
// running now and those it has reaped (a database server and its backends).
double process_tree_seconds(int root);

}  // namespace zv::bench
