/*
 * Tests reading a request body from a BodySource under a byte limit. read_json_body_to_vec gathers
 * the bytes, and deserialize_json_body also parses them and reads a typed value. Two fake sources
 * drive it: one never ends and counts the bytes served, the other gives a byte per call and may
 * fail at the end. The exact error texts are pinned.
 */
#include "utils/src/json/json_body_reader.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace zv::json {
namespace {

// EndlessBodySource always has more bytes, and counts how many it has handed out.
class EndlessBodySource : public BodySource {
 public:
  // Fills the whole buffer every call, so `served` totals what the reader asked for.
  Result<std::size_t> read_some(std::span<char> buffer) override {
    std::fill(buffer.begin(), buffer.end(), ' ');
    served += buffer.size();
    return buffer.size();
  }
  std::uint64_t served = 0;
};

// TrickleBodySource hands out one byte per read, then fails if asked to.
class TrickleBodySource : public BodySource {
 public:
  TrickleBodySource(std::string body, bool fail_at_end)
      : body_(std::move(body)), fail_(fail_at_end) {}
  Result<std::size_t> read_some(std::span<char> buffer) override {
    // At the end it returns 0 for end of stream, or an error when fail_at_end was set.
    if (next_ == body_.size()) {
      if (fail_) {
        return zv::fail("connection reset by peer");
      }
      return 0;
    }
    buffer[0] = body_[next_++];
    return 1;
  }

 private:
  std::string body_;
  bool fail_;
  std::size_t next_ = 0;
};

// Deserializes `body` with read_any under `limit` and returns "ok" or the message.
std::string body_error(std::string_view body, std::uint64_t limit) {
  StringBodySource source(body);
  const auto value = deserialize_json_body(source, limit, read_any);
  return value ? "ok" : value.error().message();
}

TEST(DeserializeJsonBody, AcceptsABodyOfExactlyTheLimit) {
  const std::string body = R"([1,2,3,45])";
  StringBodySource source(body);
  const auto value = deserialize_json_body(source, body.size(),
                                           [](const Json& v) { return read_array(v, read_u32); });
  ASSERT_TRUE(value) << value.error().message();
  EXPECT_EQ(*value, (std::vector<std::uint32_t>{1, 2, 3, 45}));
  // The body is 10 bytes, so limit 9 rejects it and the message names 9.
  EXPECT_EQ(body_error(body, body.size() - 1), "Body too large. Must be at most 9 bytes");
}

TEST(DeserializeJsonBody, ReportsEachKindOfFailure) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "Error deserializing JSON: "},
      {R"({"a":1,"a":2})", "Error deserializing JSON: duplicate field `a`"},
      {R"({"a":1} x)", "Error deserializing JSON: "},
  };
  for (const auto& [body, prefix] : cases) {
    // Only the prefix is pinned; for the empty and trailing-text bodies, the parser's own detail
    // follows it.
    EXPECT_TRUE(body_error(body, 100).starts_with(prefix)) << body << ": " << body_error(body, 100);
  }
  StringBodySource source(R"({"y":1})");
  const auto missing = deserialize_json_body(source, 100, [](const Json& v) -> ReadResult<int> {
    auto object = ZV_TRY(ObjectReader::of(v));
    return ZV_TRY(object.required("x", read_i32));
  });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Error deserializing JSON: missing field `x`");
}

TEST(ReadJsonBodyToVec, ReadsNoMoreThanOneByteOverTheLimit) {
  EndlessBodySource endless;
  const auto bytes = read_json_body_to_vec(endless, 5000);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message(), "Body too large. Must be at most 5000 bytes");
  // Reading stops one byte past the limit: 5000 allowed, 5001 served.
  EXPECT_EQ(endless.served, 5001u);

  EndlessBodySource none_allowed;
  EXPECT_FALSE(read_json_body_to_vec(none_allowed, 0));
  // Even a limit of 0 reads one byte, the first one over it.
  EXPECT_EQ(none_allowed.served, 1u);
}

TEST(ReadJsonBodyToVec, CollectsABodyReadInSmallPieces) {
  std::string body(5000, ' ');
  body.front() = '[';
  body.back() = ']';
  TrickleBodySource source(body, false);
  // The uint64 maximum is in effect no limit, and 5000 one-byte reads must come back joined in
  // order.
  const auto bytes = read_json_body_to_vec(source, std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), body);
}

TEST(ReadJsonBodyToVec, AStreamErrorIsAnInternalErrorThatKeepsItsCause) {
  TrickleBodySource source("[1,", true);
  const auto bytes = read_json_body_to_vec(source, 100);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message(), "Internal error reading request body");
  // The source's own error survives in the Io alternative of the error's variant.
  const auto* io = std::get_if<JsonDeserializationError::Io>(&bytes.error().value);
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->error.message(), "connection reset by peer");

  // Carried in the system's error, it is found again by kind.
  const Error error = Error(bytes.error()).context("reading the alert");
  // After context is added, the JsonDeserializationError is still found by kind, and debug() shows
  // its display text as the cause.
  ASSERT_TRUE(error.is<JsonDeserializationError>());
  EXPECT_EQ(error.debug(),
            "reading the alert\n\nCaused by:\n    Internal error reading request body");
}

}  // namespace
}  // namespace zv::json
