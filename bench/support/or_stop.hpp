#pragma once

#include <string_view>
#include <type_traits>
#include <utility>

#include "utils/src/error.hpp"

#include <fmt/format.h>

namespace zv::bench {

// The value of a set-up step of a benchmark, which cannot go on without it: a failure stops
// the program with the error's whole chain.
template <class T>
T or_stop(zv::Result<T> result, std::string_view what = "benchmark set-up failed") {
  if (!result) {
    zv::fatal(fmt::format("{}: {}", what, result.error().debug()));
  }
  if constexpr (!std::is_void_v<T>) {
    return std::move(*result);
  }
}

}  // namespace zv::bench
