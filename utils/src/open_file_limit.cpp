/*
 * Reads the process's open-descriptor limits and, when the soft limit is below the hard one, lifts
 * it to the hard limit, reporting the soft value before and after along with the hard one.
 */
#include "utils/src/open_file_limit.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace zv::utils {
namespace {

Error system_error(const char* call) {
  return Error(fmt::format("{} failed: {}", call, std::strerror(errno)));
}

}  // namespace

Result<OpenFileLimit> raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return zv::fail(system_error("getrlimit(RLIMIT_NOFILE)"));
  }
  OpenFileLimit result{
      .soft_before = limit.rlim_cur, .soft = limit.rlim_cur, .hard = limit.rlim_max};
  // The soft limit is already at the hard limit, so there is nothing to set and soft stays equal
  // to soft_before.
  if (limit.rlim_cur == limit.rlim_max) {
    return result;
  }
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return zv::fail(system_error("setrlimit(RLIMIT_NOFILE)"));
  }
  result.soft = limit.rlim_cur;
  return result;
}

}  // namespace zv::utils
