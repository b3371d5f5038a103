/*
 * Reads a request body into a vector, stopping one byte past a limit, and turns an overlong body
 * into BodyTooLarge. It parses the bytes with the strict JSON reader and renders each error
 * variant as client text. Read failures become Io and parse failures become Json.
 */
#include "utils/src/json/json_body_reader.hpp"

#include <algorithm>
#include <limits>
#include <string_view>

#include <fmt/format.h>

namespace zv::json {
namespace {

constexpr std::size_t kInitialCapacity = 1024;

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

}  // namespace

std::string JsonDeserializationError::message() const {
  return std::visit(
      Overloaded{
          [](const BodyTooLarge& e) {
            return fmt::format("Body too large. Must be at most {} bytes", e.max_length);
          },
          [](const Json& e) { return "Error deserializing JSON: " + e.error.message(); },
          [](const Io&) { return std::string("Internal error reading request body"); },
      },
      value);
}

BodyResult<std::vector<char>> read_json_body_to_vec(BodySource& body, std::uint64_t limit) {
  // limit + 1 bytes tell a body of exactly limit bytes from a longer one; the maximum value is
  // left as is, since adding one would wrap it to 0.
  const std::uint64_t max_read =
      limit == std::numeric_limits<std::uint64_t>::max() ? limit : limit + 1;
  std::vector<char> bytes;
  bytes.reserve(kInitialCapacity);
  while (bytes.size() < max_read) {
    const std::size_t filled = bytes.size();
    // Read into the spare capacity; when there is none, let the vector grow by its own rule.
    const std::size_t spare = std::max(bytes.capacity() - filled, kInitialCapacity);
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(spare, max_read - filled));
    bytes.resize(filled + want);
    auto count = body.read_some(std::span<char>(bytes.data() + filled, want));
    if (!count) {
      return std::unexpected(
          JsonDeserializationError{JsonDeserializationError::Io{std::move(count).error()}});
    }
    if (*count > want) {
      fatal(
          fmt::format("BodySource::read_some returned {} bytes for a buffer of {}", *count, want));
    }
    // Shrinks back so that the size counts only the bytes received.
    bytes.resize(filled + *count);
    if (*count == 0) {
      break;
    }
  }
  // With limit 10, an 11-byte body reaches max_read, ends the loop and is refused here.
  if (bytes.size() > limit) {
    return std::unexpected(JsonDeserializationError{JsonDeserializationError::BodyTooLarge{limit}});
  }
  return bytes;
}

BodyResult<Json> parse_json_body(std::span<const char> bytes) {
  auto document = parse(std::string_view(bytes.data(), bytes.size()));
  if (!document) {
    return std::unexpected(
        JsonDeserializationError{JsonDeserializationError::Json{std::move(document).error()}});
  }
  return std::move(*document);
}

}  // namespace zv::json
