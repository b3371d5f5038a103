/*
 * Reports whether the _ZANVIL_CTS_ID environment variable is present.
 */
#include "utils/src/ci.hpp"

#include <cstdlib>

namespace zv::utils::ci {

bool is_in_cts() {
  return std::getenv("_ZANVIL_CTS_ID") != nullptr;
}

}  // namespace zv::utils::ci
