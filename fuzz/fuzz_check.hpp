#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// Property checks inside fuzz targets: a broken property aborts, which libFuzzer reports as a
// crash and saves the input as an artifact.
namespace zv::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Stops with `what` and the detail (the written text, an error message) on standard error.
[[noreturn]] inline void property_failed(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "property violated: %.*s\n%.*s\n", static_cast<int>(what.size()),
               what.data(), static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace zv::fuzz
