#include "alerts/src/api/conv_f64_optional.hpp"

#include <charconv>
#include <cstdlib>
#include <string>
#include <system_error>

#include "alerts/src/alert_errors.hpp"

namespace zanvil::alerts::api {
namespace {

std::optional<double> parse_f64(std::string_view text) {
  // from_chars takes a leading "-" but not "+", and takes "nan(...)", which is no number here.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) {
      return std::nullopt;
    }
  }
  if (text.empty() || text.find('(') != std::string_view::npos) {
    return std::nullopt;
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end != text.data() + text.size()) {
    return std::nullopt;
  }
  if (ec == std::errc::result_out_of_range) {
    // A well-formed number beyond the range of a double: its nearest double is infinity or
    // (next to) zero, which strtod gives.
    return std::strtod(std::string(text).c_str(), nullptr);
  }
  if (ec != std::errc()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

zv::Result<std::optional<double>> conv_f64_optional(std::string_view param_name,
                                                    const std::optional<std::string>& value) {
  if (!value) {
    return std::optional<double>();
  }
  const std::optional<double> number = parse_f64(*value);
  if (!number) {
    return zv::fail(alert_errors::err_invalid_arg(std::string(param_name), "Not a valid float"));
  }
  return number;
}

}  // namespace zanvil::alerts::api
