#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// LoadGenerator for the benchmarks: a fixed number of HTTP/1.1 keep-alive connections, each
// sending its next request as soon as the previous answer has arrived.
namespace zv::bench {

// LoadOptions: where the load goes and how long it lasts.
struct LoadOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::size_t connections = 64;
  std::chrono::milliseconds warm_up{1000};  // answers before this are not counted
  std::chrono::milliseconds measure{5000};
  // Request headers sent with every request.
  std::vector<std::pair<std::string, std::string>> headers;
  // The target (path and query) of the n-th request of a connection.
  std::function<std::string(std::size_t connection, std::size_t n)> target;
};

// LoadResult: the answers counted in the measuring window.
struct LoadResult {
  double seconds = 0;
  std::size_t ok = 0;                // status 200
  std::size_t failed = 0;            // any other status, or a broken connection
  std::size_t answered = 0;          // every answer, those of the warm-up and after too
  std::vector<double> latencies_ms;  // of the 200 answers, sorted

  double rate() const { return seconds > 0 ? static_cast<double>(ok) / seconds : 0; }
  // The latency at quantile q (0.5 the median), in milliseconds.
  double latency_ms(double q) const;
};

// Runs the load on one client thread and returns once the window has passed.
LoadResult run_load(const LoadOptions& options);

}  // namespace zv::bench
