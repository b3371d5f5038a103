/*
 * Tests `to_compressed_json` and `decompress_zstd`. A value is written as compact JSON and
 * compressed into one zstd frame. A local helper decompresses that frame with the raw zstd API,
 * and its text is compared with `dump()`. `decompress_zstd` must read frames back at any size and
 * refuse foreign, empty, truncated or over-limit input with errors starting "zstd: ".
 */
#include "client/src/compressed_json.hpp"

#include <string>

#include <gtest/gtest.h>
#include <zstd.h>

namespace zv::client {
namespace {

// Relies on the frame header recording its content size, which sizes the output buffer exactly.
// The string is then trimmed to the byte count that `ZSTD_decompress` reports.
std::string decompress(const std::string& frame) {
  const auto size = ZSTD_getFrameContentSize(frame.data(), frame.size());
  EXPECT_NE(size, ZSTD_CONTENTSIZE_ERROR);
  EXPECT_NE(size, ZSTD_CONTENTSIZE_UNKNOWN);
  std::string text(size, '\0');
  const auto written = ZSTD_decompress(text.data(), text.size(), frame.data(), frame.size());
  EXPECT_FALSE(ZSTD_isError(written));
  text.resize(written);
  return text;
}

TEST(ToCompressedJson, IsOneZstdFrameOfTheCompactText) {
  OrderedJson value = {{"z", "last first"}, {"a", OrderedJson::array({1, 2.5, nullptr})}};
  value["big"] = std::string(100000, 'r');
  const auto frame = to_compressed_json(value);
  ASSERT_TRUE(frame) << frame.error().message();
  // 100000 repeated 'r' bytes must shrink below 1000 bytes, which shows the text was really
  // compressed.
  EXPECT_LT(frame->size(), 1000u);
  // The first frame spans the whole output, so there is exactly one frame and nothing after it.
  EXPECT_EQ(ZSTD_findFrameCompressedSize(frame->data(), frame->size()), frame->size());
  EXPECT_EQ(decompress(*frame), value.dump());

  const auto plain = to_compressed_json(nlohmann::json::array());
  ASSERT_TRUE(plain);
  EXPECT_EQ(decompress(*plain), "[]");
}

TEST(ToCompressedJson, TextThatIsNotUtf8IsAnError) {
  // A lead byte with no continuation byte is not UTF-8. Serialization fails, so the error names
  // "serializing JSON".
  const auto frame = to_compressed_json(OrderedJson{{"k", std::string("\xc3")}});
  ASSERT_FALSE(frame);
  EXPECT_NE(frame.error().message().find("serializing JSON"), std::string::npos);
}

TEST(DecompressZstd, ReadsBackWhatWasCompressedWhateverItsSize) {
  // Sizes of 0, 10 and 3 << 20 = 3145728 bytes.
  for (const std::size_t size : {std::size_t{0}, std::size_t{10}, std::size_t{3} << 20}) {
    const OrderedJson value = {{"data", std::string(size, 'x')}};
    const auto frame = to_compressed_json(value);
    ASSERT_TRUE(frame);
    const auto text = decompress_zstd(*frame);
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, value.dump());
  }
}

TEST(DecompressZstd, DamagedTruncatedOrOversizedDataIsAnError) {
  const auto frame = to_compressed_json(OrderedJson{{"data", std::string(5000, 'y')}});
  ASSERT_TRUE(frame);
  struct Case {
    const char* what;
    std::string data;
    std::size_t max_bytes;
  };
  // Only the last case is a sound frame: its 5000-byte text exceeds the 1000-byte limit. "cut
  // short" drops 3 bytes under a high limit, so only the truncation can fail it.
  const Case cases[] = {
      {"not zstd at all", "{\"plain\": true}", 1000},
      {"empty", "", 1000},
      {"cut short", frame->substr(0, frame->size() - 3), 100000},
      {"larger than allowed", *frame, 1000},
  };
  for (const Case& c : cases) {
    const auto text = decompress_zstd(c.data, c.max_bytes);
    ASSERT_FALSE(text) << c.what;
    EXPECT_TRUE(text.error().message().starts_with("zstd: "))
        << c.what << ": " << text.error().message();
  }
}

}  // namespace
}  // namespace zv::client
