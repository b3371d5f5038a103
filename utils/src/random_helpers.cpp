#include "utils/src/random_helpers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "utils/src/error.hpp"

#include <fmt/format.h>

namespace zv::utils::random_helpers {

double uniform_inclusive(double low, double high) {
  if (!(low <= high)) {
    fatal(fmt::format("uniform_inclusive: low {} is greater than high {}", low, high));
  }
  if (low == high) {
    return low;
  }
  thread_local std::mt19937_64 generator{std::random_device{}()};
  // The distribution's upper bound is open; the next representable number closes it.
  std::uniform_real_distribution<double> distribution(
      low, std::nextafter(high, std::numeric_limits<double>::infinity()));
  // (b - a) * u + a can round up to the open bound itself.
  return std::min(distribution(generator), high);
}

}  // namespace zv::utils::random_helpers
