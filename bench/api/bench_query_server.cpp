/*
 * Gives the API benchmarks their query server, started in this process from a fixed description,
 * and a fresh temporary directory for a service's files, with the migrations prefix set in the
 * environment before a service is created there.
 */
#include "bench/api/bench_query_server.hpp"

#include <stdlib.h>

#include <string>

#include "bench/support/or_stop.hpp"
#include "utils/src/json/json_reader.hpp"

#include <fmt/format.h>

namespace zv::bench {
namespace {

constexpr std::string_view kDescription = R"({
  "universes": [{"id": 1, "name": "bench", "projects": [
    {"pid": 1, "name": "crashes", "owner": 1}, {"pid": 2, "name": "bulk", "owner": 1}]}],
  "users": [{"id": 1, "name": "bench", "universe": "bench", "tokens": ["bench-token"],
             "access": {"bench": {"*": "admin"}}}],
  "data": {"rate": 0}
})";

}  // namespace

std::unique_ptr<fake_ombrexd::FakeServer> start_bench_query_server() {
  auto description =
      or_stop(json::read_document(kDescription, fake_ombrexd::Description::read), "description");
  return or_stop(fake_ombrexd::FakeServer::start(std::move(description),
                                                 {.trickle = false, .log_requests = false}),
                 "query server");
}

std::filesystem::path make_bench_directory(std::string_view name) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / fmt::format("zv-bench-{}-XXXXXX", name)).string();
  // mkdtemp fills in the six X characters in place in the string's buffer, so on success `pattern`
  // holds the new directory's path; a failure stops the process.
  if (::mkdtemp(pattern.data()) == nullptr) {
    fatal("cannot create a temporary directory " + pattern);
  }
  ::setenv("MIGRATIONS_PREFIX", ZV_SOURCE_DIR "/migrations", 1);
  return pattern;
}

}  // namespace zv::bench
