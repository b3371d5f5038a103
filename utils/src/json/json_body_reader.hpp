#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "utils/src/error.hpp"
#include "utils/src/json/body_source.hpp"
#include "utils/src/json/json_reader.hpp"

// Reading a request body of bounded length and decoding it with the strict JSON reader.
namespace zv::json {

// JsonDeserializationError is why a request body could not be taken as the expected JSON
// value; its display text is what the client is told.
struct JsonDeserializationError {
  // BodyTooLarge: the body is longer than the limit.
  struct BodyTooLarge {
    std::uint64_t max_length;
  };
  // Json: the body is not JSON, or not of the expected shape.
  struct Json {
    ReadError error;
  };
  // Io: the body could not be read; the cause is kept for the log, not shown to the client.
  struct Io {
    Error error;
  };

  std::variant<BodyTooLarge, Json, Io> value;

  std::string message() const;
};

template <class T>
using BodyResult = std::expected<T, JsonDeserializationError>;

// Reads the whole body, but at most `limit` + 1 bytes: a body longer than `limit` is
// BodyTooLarge without reading the rest of it.
BodyResult<std::vector<char>> read_json_body_to_vec(BodySource& body, std::uint64_t limit);

// Parses a body as one JSON document (duplicate keys are errors).
BodyResult<Json> parse_json_body(std::span<const char> bytes);

// Reads a body of at most `limit` bytes and decodes it with `read`, a reader function
// `ReadResult<T>(const Json&)`.
template <class F>
BodyResult<read_type_t<F>> deserialize_json_body(BodySource& body, std::uint64_t limit, F&& read) {
  auto bytes = read_json_body_to_vec(body, limit);
  if (!bytes) {
    return std::unexpected(std::move(bytes).error());
  }
  auto document = parse_json_body(*bytes);
  if (!document) {
    return std::unexpected(std::move(document).error());
  }
  auto value = std::forward<F>(read)(*document);
  if (!value) {
    return std::unexpected(
        JsonDeserializationError{JsonDeserializationError::Json{std::move(value).error()}});
  }
  return std::move(*value);
}

}  // namespace zv::json
