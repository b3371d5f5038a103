/*
 * Tests `read_config_response`, which tries the configuration document first and the error object
 * second. Also tests `into_result`, which turns an error object into an `Error` whose
 * `OmbrexdRequestFailureError` keeps the server's code.
 */
#include "client/src/config_response.hpp"

#include <string>

#include "client/src/errors.hpp"

#include <gtest/gtest.h>

namespace zv::client {
namespace {

json::ReadResult<ConfigResponse> read(std::string_view text) {
  // Dereferences the parse result directly, so every input here must be valid JSON.
  return read_config_response(*json::parse(text));
}

TEST(ConfigResponse, TriesTheDocumentFirstThenTheErrorObject) {
  auto document = read(R"({"universes": {}, "error": {"message": "m", "code": 1}})");
  ASSERT_TRUE(document);
  EXPECT_TRUE(std::holds_alternative<ConfigData>(document->value));
  EXPECT_TRUE(std::move(*document).into_result());

  auto error = read(R"({"error": {"message": "m", "code": 5}})");
  ASSERT_TRUE(error);
  const auto result = std::move(*error).into_result();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Ombrexd error 5: m");
  const auto* kind = result.error().find<OmbrexdRequestFailureError>();
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->code, 5);
}

TEST(ConfigResponse, NeitherShapeIsTheUntaggedError) {
  // A non-object universes, an error without code, a string and null fit neither shape, so one
  // untagged error is reported.
  for (const std::string text :
       {R"({"universes": []})", R"({"error": {"message": "m"}})", R"("text")", "null"}) {
    const auto response = read(text);
    ASSERT_FALSE(response) << text;
    EXPECT_EQ(response.error().message(),
              "data did not match any variant of untagged enum ConfigResponse");
  }
}

}  // namespace
}  // namespace zv::client
