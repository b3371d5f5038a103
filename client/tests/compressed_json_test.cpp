#include "client/src/compressed_json.hpp"

#include <string>

#include <gtest/gtest.h>
#include <zstd.h>

namespace zv::client {
namespace {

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
  EXPECT_LT(frame->size(), 1000u);
  EXPECT_EQ(ZSTD_findFrameCompressedSize(frame->data(), frame->size()), frame->size());
  EXPECT_EQ(decompress(*frame), value.dump());

  const auto plain = to_compressed_json(nlohmann::json::array());
  ASSERT_TRUE(plain);
  EXPECT_EQ(decompress(*plain), "[]");
}

TEST(ToCompressedJson, TextThatIsNotUtf8IsAnError) {
  const auto frame = to_compressed_json(OrderedJson{{"k", std::string("\xc3")}});
  ASSERT_FALSE(frame);
  EXPECT_NE(frame.error().message().find("serializing JSON"), std::string::npos);
}

}  // namespace
}  // namespace zv::client
