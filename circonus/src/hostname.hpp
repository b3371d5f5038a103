#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace zv::circonus {

// The machine's host name for the metrics tags, read from the operating system on first use;
// "UNKNOWN_HOST" when it cannot be read or is not valid UTF-8 (both logged at error level).
const std::string& HOSTNAME();

// The host name to report for what the operating system returned: the raw bytes, or the
// error of reading them.
std::string hostname_or_unknown(const std::expected<std::string, std::error_code>& raw);

}  // namespace zv::circonus
