/*
 * Parses the fake_ombrexd arguments into a CommandLine. Each argument is first looked up in a
 * table of options that take a value, and anything not found there must be one of the flags. Value
 * options convert their text with from_chars, the duration parser, a 0-to-1 check or a mode name,
 * and any failure stops parsing with a message naming the option. load_description starts from the
 * demo or a file and then overwrites only the data and fault settings the command line gave, so
 * options left out keep the description's values.
 */
#include "tools/fake_ombrexd/src/command_line.hpp"

#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <string>

#include "utils/src/time_helpers.hpp"

#include <fmt/format.h>

namespace zv::fake_ombrexd {
namespace {

using Setter = std::function<Result<void>(CommandLine&, std::string_view)>;

// Accepts only text that from_chars consumes entirely: "12x" and "" fail. So do "+5", "-1" for
// unsigned types, and out-of-range values such as "70000" for a uint16_t port.
template <class T>
Result<T> number(std::string_view name, std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return fail(fmt::format("{}: \"{}\" is not a valid number", name, text));
  }
  return value;
}

Result<std::chrono::milliseconds> duration(std::string_view name, std::string_view text) {
  // ZV_TRY_CTX wraps the parser's error with the option name and the quoted text.
  const utils::Duration parsed =
      ZV_TRY_CTX(utils::parse_duration_str(text), fmt::format("{}: \"{}\"", name, text));
  // duration_cast to milliseconds truncates, so any part of the parsed duration finer than a
  // millisecond is dropped.
  return std::chrono::duration_cast<std::chrono::milliseconds>(parsed);
}

Result<double> fraction(std::string_view name, std::string_view text) {
  const double value = ZV_TRY(number<double>(name, text));
  // from_chars can parse "nan" and "inf" for double, and NaN would slip past both comparisons
  // because they are false for it; isfinite rejects both.
  if (!std::isfinite(value) || value < 0 || value > 1) {
    return fail(fmt::format("{}: {} is not a fraction from 0 to 1", name, text));
  }
  return value;
}

// The names must match exactly and are case-sensitive; "HTTP_500" fails.
Result<FailureMode> failure_mode(std::string_view name, std::string_view text) {
  if (text == "error_object") {
    return FailureMode::ErrorObject;
  }
  if (text == "http_500") {
    return FailureMode::Http500;
  }
  if (text == "garbage") {
    return FailureMode::Garbage;
  }
  return fail(
      fmt::format("{}: expected error_object, http_500 or garbage, got \"{}\"", name, text));
}

// The options that take a value, each with what it sets.
const std::map<std::string_view, Setter>& value_options() {
  // The table is built once, on the first call, as a function-local static. Its string_view keys
  // point at literals, so they never dangle.
  static const std::map<std::string_view, Setter> options = {
      {"--description",
       [](CommandLine& line, std::string_view v) -> Result<void> {
         line.description = std::filesystem::path(v);
         return {};
       }},
      {"--host",
       [](CommandLine& line, std::string_view v) -> Result<void> {
         line.server.host = std::string(v);
         return {};
       }},
      {"--port",
       [](CommandLine& line, std::string_view v) -> Result<void> {
         // A port outside 0..65535 fails in number instead of wrapping around.
         line.server.port = ZV_TRY(number<std::uint16_t>("--port", v));
         return {};
       }},
      {"--io-threads",
       [](CommandLine& line, std::string_view v) -> Result<void> {
         line.server.io_threads = ZV_TRY(number<unsigned>("--io-threads", v));
         return {};
       }},
      {"--handshake",
       [](CommandLine& line, std::string_view v) -> Result<void> {
         // --handshake appends, so repeating it collects every descriptor; every other value
         // option overwrites its field, so the last one given wins.
         line.server.handshakes.emplace_back(v);
         return {};
       }},
      {"--handshake-interval",
       [](CommandLine& line, std::string_view v) -> Result<void> {
         line.server.handshake_interval = ZV_TRY(duration("--handshake-interval", v));
         return {};
       }},
      {"--public-url",
       [](CommandLine& line, std::string_view v) -> Result<void> {
         line.server.public_url = std::string(v);
         return {};
       }},
      {"--seed",
       [](CommandLine& line, std::string_view v) -> Result<void> {
         line.seed = ZV_TRY(number<std::uint64_t>("--seed", v));
         return {};
       }},
      {"--delay",
       [](CommandLine& line, std::string_view v) -> Result<void> {
         line.delay = ZV_TRY(duration("--delay", v));
         return {};
       }},
      {"--failure-rate",
       [](CommandLine& line, std::string_view v) -> Result<void> {
         line.failure_rate = ZV_TRY(fraction("--failure-rate", v));
         return {};
       }},
      {"--failure-mode",
       [](CommandLine& line, std::string_view v) -> Result<void> {
         line.failure_mode = ZV_TRY(failure_mode("--failure-mode", v));
         return {};
       }},
      {"--log",
       [](CommandLine& line, std::string_view v) -> Result<void> {
         line.log_filter = std::string(v);
         return {};
       }},
  };
  return options;
}

// Every argument that is not a value option arrives here, so a misspelled value option, or a stray
// value, is reported as an unknown option.
Result<void> set_flag(CommandLine& line, std::string_view name) {
  if (name == "--no-trickle") {
    line.server.trickle = false;
  } else if (name == "--quiet-requests") {
    line.server.log_requests = false;
  } else if (name == "--print-description") {
    line.print_description = true;
  } else if (name == "--help" || name == "-h") {
    // Help and --print-description are only recorded here; parsing carries on and still fails on a
    // later bad argument.
    line.help = true;
  } else {
    return fail(fmt::format("unknown option {}", name));
  }
  return {};
}

}  // namespace

// index is moved past the value inside the loop, so a value is never read as an option itself:
// "--log --help" sets the log filter to "--help".
Result<CommandLine> CommandLine::parse(std::span<const std::string_view> arguments) {
  CommandLine line;
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    const std::string_view name = arguments[index];
    const auto option = value_options().find(name);
    if (option == value_options().end()) {
      ZV_TRY(set_flag(line, name));
      continue;
    }
    // A value option given as the last argument has nothing left to consume.
    if (index + 1 == arguments.size()) {
      return fail(fmt::format("{} needs a value", name));
    }
    ZV_TRY(option->second(line, arguments[++index]));
  }
  return line;
}

std::string_view CommandLine::usage() {
  return R"(usage: fake_ombrexd [options]
A substitute query server: configuration, service login, configuration objects and aggregation
queries over synthetic crash data, described by a JSON file (default: a built-in demo).

  --description FILE         the description to serve
  --host HOST                address to listen on (default 127.0.0.1)
  --port PORT                port to listen on (default 0: any free port, printed at start)
  --io-threads N             HTTP I/O threads (default 2)
  --handshake DESCRIPTOR     start the handshake with the service of this descriptor file and
                             accept its logins (may be repeated)
  --handshake-interval DUR   repeat the handshake this often (default 5m; 0s: once)
  --public-url URL           the URL announced in handshakes (default http://HOST:PORT/)
  --seed N                   the data generator's seed
  --no-trickle               add no records while running
  --delay DUR                answer aggregation queries after this delay
  --failure-rate X           fraction (0 to 1) of aggregation queries that fail
  --failure-mode MODE        error_object (the error object, status 500), http_500 or
                             garbage (status 200, a body that is not JSON)
  --log FILTER               log filter (default info)
  --quiet-requests           log only failed requests
  --print-description        print the built-in description and exit
  --help                     this text
)";
}

Result<Description> CommandLine::load_description() const {
  // The demo is the starting point; a given file replaces it entirely rather than being merged
  // with it.
  Description loaded = Description::demo();
  if (description) {
    // A file that fails to load ends here, and none of the overrides below are applied.
    loaded = ZV_TRY(Description::load(*description));
  }
  // Each override applies only when its option was given, and the file's or demo's value stays
  // otherwise.
  if (seed) {
    loaded.data.seed = *seed;
  }
  if (delay) {
    loaded.faults.delay = *delay;
  }
  if (failure_rate) {
    loaded.faults.failure_rate = *failure_rate;
  }
  if (failure_mode) {
    loaded.faults.failure_mode = *failure_mode;
  }
  return loaded;
}

}  // namespace zv::fake_ombrexd
