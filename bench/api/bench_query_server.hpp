#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "tools/fake_ombrexd/src/fake_server.hpp"

// What the API benchmarks share: the query server they authenticate against and the place of
// the service's files.
namespace zv::bench {

inline constexpr std::string_view kBenchToken = "bench-token";

// The substitute query server in this process on a free loopback port, without new records or
// request logs: universe "bench" with the projects "crashes" and "bulk", and user "bench", token
// kBenchToken, who administers both.
std::unique_ptr<fake_ombrexd::FakeServer> start_bench_query_server();

// A new temporary directory "zv-bench-<name>-XXXXXX" for a service's files; the service will
// take its migrations from the source tree.
std::filesystem::path make_bench_directory(std::string_view name);

}  // namespace zv::bench
