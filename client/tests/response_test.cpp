/*
 * Tests the JSON form of non-content service responses. Each response variant writes as an object
 * with one key naming the variant. The error reader is strict about message and code but ignores
 * extra members. The result enum accepts only "ok" and "error".
 */
#include "client/src/response.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zv::client {
namespace {

TEST(NonContentServiceResponse, WritesEachCaseAsAOneKeyObject) {
  struct Case {
    NonContentServiceResponse response;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {NonContentServiceResponse::result(NonContentServiceResult::Ok), R"({"result":"ok"})"},
      {NonContentServiceResponse::result(NonContentServiceResult::Error), R"({"result":"error"})"},
      {NonContentServiceResponse::status("ok"), R"({"status":"ok"})"},
      {NonContentServiceResponse::response(OrderedJson{{"z", 1}, {"a", 2}}),
       R"({"response":{"z":1,"a":2}})"},
      {NonContentServiceResponse::error("Unauthorized request", 6),
       R"({"error":{"message":"Unauthorized request","code":6}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OrderedJson(c.response).dump(), c.expected);
  }
}

TEST(NonContentServiceResponseError, ReadsTheErrorObjectStrictly) {
  const auto read = [](std::string_view text) {
    return json::read_document(text, read_non_content_service_response_error);
  };
  // Extra members both inside the error object and beside it are ignored, and a negative code is
  // accepted.
  const auto error = read(R"({"error": {"message": "m", "code": -2, "extra": 1}, "x": 0})");
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, (NonContentServiceResponseError{ErrorDetail{"m", -2}}));

  struct Case {
    std::string text;
    std::string expected;
  };
  // Failure messages carry the JSON path, such as "at error.code". 4294967296 is 2^32, which
  // exceeds the i32 range even though it is a valid JSON integer.
  for (const Case& c : std::vector<Case>{
           {R"({"error": {"message": "m"}})", "missing field `code` at error"},
           {R"({"error": {"message": "m", "code": 4294967296}})",
            "invalid value: integer `4294967296`, expected i32 at error.code"},
           {R"({"error": "m"})",
            "invalid type: string \"m\", expected struct ErrorDetail at error"},
           {R"({})", "missing field `error`"},
       }) {
    const auto failed = read(c.text);
    ASSERT_FALSE(failed) << c.text;
    EXPECT_EQ(failed.error().message(), c.expected);
  }
}

TEST(NonContentServiceResult, ReadsOkAndErrorOnly) {
  EXPECT_EQ(read_non_content_service_result(json::Json("ok")), NonContentServiceResult::Ok);
  EXPECT_EQ(read_non_content_service_result(json::Json("error")), NonContentServiceResult::Error);
  // Any other string is rejected as an unknown variant that lists both accepted spellings.
  EXPECT_EQ(read_non_content_service_result(json::Json("fine")).error().message(),
            "unknown variant `fine`, expected `ok` or `error`");
}

}  // namespace
}  // namespace zv::client
