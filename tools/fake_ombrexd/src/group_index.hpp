#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zv::fake_ombrexd {

// GroupIndex: numbers the distinct keys of a fixed width (one 64-bit part per grouping column)
// in the order they are first seen. Open addressing over flat arrays, so that looking up a
// row's key allocates nothing.
class GroupIndex {
 public:
  explicit GroupIndex(std::size_t width);

  // The number of `key` (width() parts), assigned when the key is new.
  std::uint32_t find_or_add(std::span<const std::uint64_t> key);

  std::size_t width() const { return width_; }
  std::size_t size() const { return count_; }
  std::span<const std::uint64_t> key(std::uint32_t group) const {
    return {keys_.data() + group * width_, width_};
  }

 private:
  std::uint64_t hash(std::span<const std::uint64_t> key) const;
  void grow();

  std::size_t width_;
  std::size_t count_ = 0;
  std::vector<std::uint64_t> keys_;   // width_ parts per group
  std::vector<std::uint32_t> slots_;  // 0: empty, else group + 1
  std::size_t mask_;
};

}  // namespace zv::fake_ombrexd
