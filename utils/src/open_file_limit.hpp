#pragma once

#include <cstdint>

#include "utils/src/error.hpp"

namespace zv::utils {

// OpenFileLimit: the process's limit on open descriptors: the soft limit in force before and
// after raising it, and the hard limit it may be raised to. RLIM_INFINITY reads as the largest
// value.
struct OpenFileLimit {
  std::uint64_t soft_before = 0;
  std::uint64_t soft = 0;
  std::uint64_t hard = 0;
};

// Raises the soft open-file limit to the hard limit, so that many idle client connections do
// not run the service out of descriptors (the usual soft default is 1024). Fails with the
// system's reason when the limits cannot be read or set.
Result<OpenFileLimit> raise_open_file_limit();

}  // namespace zv::utils
