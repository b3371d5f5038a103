/*
 * Copies as much of the remaining body as fits into the buffer and drops it from the view; once
 * the view is empty, each read returns 0.
 */
#include "utils/src/json/body_source.hpp"

#include <algorithm>

namespace zv::json {

Result<std::size_t> StringBodySource::read_some(std::span<char> buffer) {
  const std::size_t count = std::min(buffer.size(), rest_.size());
  std::copy_n(rest_.begin(), count, buffer.begin());
  rest_.remove_prefix(count);
  return count;
}

}  // namespace zv::json
