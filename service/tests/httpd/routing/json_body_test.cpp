/*
 * Tests deserialize_body, which reads a request's JSON body with a caller-supplied reader and
 * answers any failure with a 400 rejection. The tests cover the size limit at kMaxJsonBodyBytes,
 * the transport's overflow flag, the strict reader's messages, and the logging of read failures.
 * They also check that read_json_request followed by convert_error_to_reject gives the same
 * rejection. Finally, a router route that returns the rejection must send the JSON error body.
 */
#include "service/src/httpd/routing/json_body.hpp"

#include <memory>
#include <string>

#include "service/src/httpd/routing/convert_error.hpp"
#include "service/src/httpd/routing/recovery.hpp"
#include "service/src/httpd/routing/router.hpp"
#include "service/tests/httpd/httpd_test_helpers.hpp"
#include "utils/src/json/json_reader.hpp"
#include "utils/src/log.hpp"

#include <gtest/gtest.h>

namespace zv::service::httpd {
namespace {

using testing::make_request;

// Named: the smallest record with a required member.
struct Named {
  std::string name;
};

// Each ObjectReader failure is passed on unchanged, so its message is what the tests compare
// against.
json::ReadResult<Named> read_named(const json::Json& value) {
  auto object = json::ObjectReader::of(value);
  if (!object) {
    return std::unexpected(std::move(object).error());
  }
  auto name = object->required("name", json::read_string);
  if (!name) {
    return std::unexpected(std::move(name).error());
  }
  return Named{std::move(*name)};
}

// {"name":"xxx…"} padded to exactly `size` bytes.
std::string named_body(std::size_t size) {
  const std::string frame = R"({"name":""})";
  // The padding goes between the quotes, so the body stays valid JSON at every size.
  std::string body = R"({"name":")" + std::string(size - frame.size(), 'x') + R"("})";
  EXPECT_EQ(body.size(), size);
  return body;
}

HttpRequest post(std::string body) {
  return make_request("POST", "/alerts", {}, "", std::move(body));
}

// Anything other than a 400 RespondErrorReject records a failure. The empty ErrorBody returned in
// that case makes the caller's comparison fail as well.
ErrorBody error_of(const std::expected<Named, Rejection>& result) {
  EXPECT_FALSE(result.has_value());
  if (result.has_value()) {
    return {};
  }
  const auto* reply = result.error().get<RespondErrorReject>();
  EXPECT_NE(reply, nullptr);
  EXPECT_EQ(reply != nullptr ? reply->status : 0u, 400u);
  return reply != nullptr ? reply->err : ErrorBody{};
}

// The limit is inclusive: a body of exactly kMaxJsonBodyBytes bytes is decoded.
TEST(JsonBodyTest, ABodyOfExactlyTheLimitIsRead) {
  const auto named = deserialize_body(post(named_body(kMaxJsonBodyBytes)), read_named);
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->name.size(), kMaxJsonBodyBytes - std::string(R"({"name":""})").size());
}

TEST(JsonBodyTest, OneByteMoreIsRefused) {
  // The message states the limit as 1048576, so this test requires kMaxJsonBodyBytes to equal that
  // number.
  const ErrorBody expected{"Body too large. Must be at most 1048576 bytes", 32768};
  EXPECT_EQ(error_of(deserialize_body(post(named_body(kMaxJsonBodyBytes + 1)), read_named)),
            expected);
  // The transport stops reading at its own limit and says so.
  HttpRequest overflowed = post(R"({"name":"short"})");
  // The flag alone refuses the request, even though this short body is well within the limit.
  overflowed.body_overflowed = true;
  EXPECT_EQ(error_of(deserialize_body(overflowed, read_named)), expected);
}

TEST(JsonBodyTest, DecodingErrorsCarryTheStrictReadersMessage) {
  const char* bodies[] = {
      R"({"name":"a","name":"b"})", R"({"other":1})", R"({"name":5})", R"({"name":)", "",
  };
  // Reading each body directly yields the reader's own message. The rejection must be that message
  // behind the "Error deserializing JSON: " prefix, with code 32768.
  for (const char* body : bodies) {
    const auto document = json::read_document(body, read_named);
    ASSERT_FALSE(document.has_value()) << body;
    const ErrorBody error = error_of(deserialize_body(post(body), read_named));
    EXPECT_EQ(error.message, "Error deserializing JSON: " + document.error().message()) << body;
    EXPECT_EQ(error.code, 32768u);
  }
  EXPECT_EQ(error_of(deserialize_body(post(R"({"name":"a","name":"b"})"), read_named)).message,
            "Error deserializing JSON: duplicate field `name`");
}

TEST(JsonBodyTest, ReadFailuresAreLoggedButNotShown) {
  // An I/O failure is answered with a fixed reason, and its cause appears only in the log.
  log::LogCapture logs;
  const JsonRequestDeserializationError error = request_error_of(json::JsonDeserializationError{
      json::JsonDeserializationError::Io{Error("connection reset by peer")}});
  EXPECT_EQ(error.reason, "Internal error reading request body");
  EXPECT_TRUE(logs.contains("connection reset by peer"));
}

TEST(JsonBodyTest, HandlersReadingBodiesThemselvesGetTheSameAnswerThroughConversion) {
  const auto value = read_json_request(post("[1,"), read_named);
  ASSERT_FALSE(value.has_value());
  const auto direct = deserialize_body(post("[1,"), read_named);
  ASSERT_FALSE(direct.has_value());
  // Both paths must produce equal Rejection values, not merely the same status.
  EXPECT_EQ(convert_error_to_reject(value.error()), direct.error());
}

TEST(JsonBodyTest, ARouteAnswersABadBodyWithTheErrorBody) {
  auto pool = std::make_shared<BlockingPool>(1);
  Router router("/", pool);
  // The route runs on the pool and returns deserialize_body's rejection as it is. The router turns
  // that rejection into a 400 JSON error body.
  router.route({"POST"}, "alerts", Execution::Blocking, [](RequestContext& ctx) -> RouteResult {
    auto named = deserialize_body(ctx.request(), read_named);
    if (!named) {
      return std::unexpected(named.error());
    }
    return HttpResponse::json(200, R"({"name":")" + named->name + R"("})");
  });
  const auto handler = [&](HttpRequest request, Responder responder) {
    router.handle(std::move(request), std::move(responder));
  };
  EXPECT_EQ(testing::call(handler, post(R"({"name":"n"})")).body, R"({"name":"n"})");
  const HttpResponse bad = testing::call(handler, post(R"({})"));
  EXPECT_EQ(bad.status, 400u);
  EXPECT_EQ(
      bad.body,
      R"({"error":{"message":"Error deserializing JSON: missing field `name`","code":32768}})");
}

}  // namespace
}  // namespace zv::service::httpd
