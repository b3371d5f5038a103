#pragma once

#include <cerrno>
#include <string_view>
#include <system_error>

#include "utils/src/error.hpp"

#include <fmt/format.h>

namespace zv::utils {

// An Error for a failed system call: what was being done, then the OS message for `code`
// ("creating /data/x: Permission denied").
inline Error os_error(std::string_view what, int code = errno) {
  return Error(fmt::format("{}: {}", what, std::generic_category().message(code)));
}

}  // namespace zv::utils
