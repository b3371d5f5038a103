/*
 * Reads the machine's host name from the operating system once and caches it for the metrics tags.
 * hostname_or_unknown decides from a given result, a name or an error, whether to return it or
 * fall back to "UNKNOWN_HOST", logging the reason.
 */
#include "circonus/src/hostname.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "circonus/src/utf8_text.hpp"
#include "utils/src/log.hpp"

namespace zv::circonus {
namespace {

constexpr std::string_view kLogTarget = "zv_circonus";
constexpr std::string_view kUnknownHost = "UNKNOWN_HOST";

std::expected<std::string, std::error_code> read_os_hostname() {
  // One byte beyond HOST_NAME_MAX leaves room for the terminator. The zero fill keeps every byte
  // after the name at zero.
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer) != 0) {
    return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  // A name that does not fit may come back without its terminator.
  return std::string(buffer, ::strnlen(buffer, sizeof buffer));
}

}  // namespace

std::string hostname_or_unknown(const std::expected<std::string, std::error_code>& raw) {
  if (!raw) {
    log::error(kLogTarget, "Unable to get hostname for metrics registry: {}",
               raw.error().message());
    return std::string(kUnknownHost);
  }
  if (const auto bad = utf8_text::first_invalid_byte(*raw)) {
    log::error(kLogTarget, "Unable to convert hostname to string: invalid UTF-8 at byte {}", *bad);
    return std::string(kUnknownHost);
  }
  return *raw;
}

const std::string& HOSTNAME() {
  // A function-local static is initialised once, even when several threads call first, so the name
  // is read and any error logged a single time.
  static const std::string hostname = hostname_or_unknown(read_os_hostname());
  return hostname;
}

}  // namespace zv::circonus
