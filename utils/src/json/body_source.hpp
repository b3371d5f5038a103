#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "utils/src/error.hpp"

namespace zv::json {

// BodySource is a request body read piece by piece; the HTTP layer provides one per request.
class BodySource {
 public:
  virtual ~BodySource() = default;

  // Fills the front of `buffer` with the next bytes and returns how many; 0 means the end of
  // the body. Never returns more than buffer.size().
  virtual Result<std::size_t> read_some(std::span<char> buffer) = 0;
};

// StringBodySource serves a body that is already in memory.
class StringBodySource : public BodySource {
 public:
  explicit StringBodySource(std::string_view body) : rest_(body) {}

  Result<std::size_t> read_some(std::span<char> buffer) override;

 private:
  std::string_view rest_;
};

}  // namespace zv::json
