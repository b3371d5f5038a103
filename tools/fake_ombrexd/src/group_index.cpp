/*
 * Gives each distinct key of width words a dense group number, in order of first appearance, using
 * an open-addressing hash table with linear probing. keys_ holds every group's words end to end,
 * and slots_ holds group + 1, so 0 marks an empty slot. grow doubles the table whenever more than
 * half the slots are used.
 */
#include "tools/fake_ombrexd/src/group_index.hpp"

#include <algorithm>

namespace zv::fake_ombrexd {
namespace {

constexpr std::size_t kInitialSlots = 64;

std::uint64_t mix(std::uint64_t value) {
  value ^= value >> 33;
  value *= 0xff51afd7ed558ccdULL;
  value ^= value >> 33;
  value *= 0xc4ceb9fe1a85ec53ULL;
  value ^= value >> 33;
  return value;
}

}  // namespace

GroupIndex::GroupIndex(std::size_t width)
    : width_(width), slots_(kInitialSlots, 0), mask_(kInitialSlots - 1) {}

std::uint32_t GroupIndex::find_or_add(std::span<const std::uint64_t> key) {
  std::size_t slot = hash(key) & mask_;
  while (slots_[slot] != 0) {
    const std::uint32_t group = slots_[slot] - 1;
    if (std::ranges::equal(this->key(group), key)) {
      return group;
    }
    slot = (slot + 1) & mask_;
  }
  const auto group = static_cast<std::uint32_t>(count_);
  keys_.insert(keys_.end(), key.begin(), key.end());
  slots_[slot] = group + 1;
  ++count_;
  // With 64 slots, the 33rd group makes 66 > 64 and doubles the table to 128. Keeping at least
  // half the slots empty means every probe finds an empty slot.
  if (count_ * 2 > slots_.size()) {
    grow();
  }
  return group;
}

std::uint64_t GroupIndex::hash(std::span<const std::uint64_t> key) const {
  std::uint64_t value = 0x9e3779b97f4a7c15ULL;
  for (const std::uint64_t part : key) {
    value = mix(value ^ part);
  }
  return value;
}

void GroupIndex::grow() {
  slots_.assign(slots_.size() * 2, 0);
  // Sizes stay powers of two, so size - 1 works as a mask for hash modulo size.
  mask_ = slots_.size() - 1;
  for (std::uint32_t group = 0; group < count_; ++group) {
    std::size_t slot = hash(key(group)) & mask_;
    // Keys are already distinct, so rehashing only looks for an empty slot and never compares
    // keys.
    while (slots_[slot] != 0) {
      slot = (slot + 1) & mask_;
    }
    slots_[slot] = group + 1;
  }
}

}  // namespace zv::fake_ombrexd
