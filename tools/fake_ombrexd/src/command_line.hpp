#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tools/fake_ombrexd/src/fake_server.hpp"
#include "tools/fake_ombrexd/src/fault_settings.hpp"
#include "utils/src/error.hpp"

namespace zv::fake_ombrexd {

// CommandLine: the options of the fake_ombrexd program (see usage()).
struct CommandLine {
  std::optional<std::filesystem::path> description;  // absent: the built-in demo
  FakeServerOptions server;
  std::optional<std::uint64_t> seed;
  std::optional<std::chrono::milliseconds> delay;
  std::optional<double> failure_rate;
  std::optional<FailureMode> failure_mode;
  std::string log_filter = "info";
  bool print_description = false;
  bool help = false;

  // The arguments after the program name; an unknown option or a bad value is an error.
  static Result<CommandLine> parse(std::span<const std::string_view> arguments);
  static std::string_view usage();

  // The description to serve, with the overrides of the command line applied.
  Result<Description> load_description() const;
};

}  // namespace zv::fake_ombrexd
