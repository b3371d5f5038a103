// One fuzzing program for every target, so that the sanitizer build links once: the target
// that runs is the one the program was started as ("zv_fuzz_<target>", a link to zv_fuzz), or
// the one named by ZV_FUZZ_TARGET.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz/fuzz_targets.hpp"
#include "utils/src/log.hpp"

namespace {

// Target: a fuzz target and its name.
struct Target {
  std::string_view name;
  void (*run)(std::string_view input);
};

constexpr Target kTargets[] = {
    {"request", zv::fuzz::fuzz_request},
    {"aggregation_response", zv::fuzz::fuzz_aggregation_response},
    {"fold", zv::fuzz::fuzz_fold},
    {"http1_request", zv::fuzz::fuzz_http1_request},
    {"http2_frames", zv::fuzz::fuzz_http2_frames},
    {"url", zv::fuzz::fuzz_url},
    {"query_string", zv::fuzz::fuzz_query_string},
    {"handshake_body", zv::fuzz::fuzz_handshake_body},
    {"alert_body", zv::fuzz::fuzz_alert_body},
    {"target_body", zv::fuzz::fuzz_target_body},
    {"page_token", zv::fuzz::fuzz_page_token},
    {"ombrexd_config", zv::fuzz::fuzz_ombrexd_config},
    {"node_config", zv::fuzz::fuzz_node_config},
    {"config_file", zv::fuzz::fuzz_config_file},
    {"descriptor_file", zv::fuzz::fuzz_descriptor_file},
    {"session_cache_file", zv::fuzz::fuzz_session_cache_file},
};

constexpr std::string_view kProgramPrefix = "zv_fuzz_";

const Target* selected = nullptr;

std::string requested_name(const char* program) {
  if (const char* name = std::getenv("ZV_FUZZ_TARGET")) {
    return name;
  }
  const std::string base = std::filesystem::path(program).filename().string();
  return base.starts_with(kProgramPrefix) ? base.substr(kProgramPrefix.size()) : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** argv) {
  // The readers log what they refuse; a line per input would only slow the fuzzing.
  zv::log::set_filter(zv::log::Filter::at_level(zv::log::Level::Off));
  const std::string name = requested_name((*argv)[0]);
  for (const Target& target : kTargets) {
    if (target.name == name) {
      selected = &target;
      return 0;
    }
  }
  std::fprintf(
      stderr,
      "unknown fuzz target \"%s\"; run as zv_fuzz_<target> or set ZV_FUZZ_TARGET to one of:\n",
      name.c_str());
  for (const Target& target : kTargets) {
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(target.name.size()), target.name.data());
  }
  std::exit(2);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  selected->run({reinterpret_cast<const char*>(data), size});
  return 0;
}
