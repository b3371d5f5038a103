#include "zanvilio/src/error_handler.hpp"

#include <string>
#include <vector>

#include "testsupport/src/recording_http_server.hpp"
#include "testsupport/src/scoped_env.hpp"
#include "utils/src/error.hpp"

#include <gtest/gtest.h>

namespace zv::zanvilio {
namespace {

TEST(CrashReport, HasEveryMemberInKeyOrderAndNullsForUnknownFrameParts) {
  const std::vector<StackFrame> stack = {
      {"zv::fatal(std::string_view)", "0x55d0c0de", "63", "/src/utils/src/error.cpp"},
      {"main", std::nullopt, std::nullopt, std::nullopt},
      {"odd", "0x1", "2", ""},
  };
  const auto report = build_crash_report({{"application", "alerts"}}, stack, "u-u-i-d", 1700000000);
  EXPECT_EQ(report.dump(),
            R"({"agent":"zanvilio","agentVersion":"0.0.0","annotations":{},)"
            R"("attributes":{"application":"alerts"},"lang":"c++","langVersion":")" +
                lang_version() +
                R"(","mainThread":"main","threads":{"main":{"fault":true,"name":"main","stack":[)"
                R"x({"address":"0x55d0c0de","funcName":"zv::fatal(std::string_view)",)x"
                R"("library":"/src/utils/src/error.cpp","line":"63"},)"
                R"({"address":null,"funcName":"main","library":null,"line":null},)"
                R"({"address":"0x1","funcName":"odd","library":"","line":"2"}]}},)"
                R"("timestamp":1700000000,"uuid":"u-u-i-d"})");
}

TEST(CrashReport, CapturesTheCallersStackWithSymbols) {
  const auto stack = capture_stack();
  ASSERT_FALSE(stack.empty());
  bool found_this_test = false;
  for (const StackFrame& frame : stack) {
    ASSERT_TRUE(frame.func_name);
    ASSERT_TRUE(frame.address);
    EXPECT_TRUE(frame.address->starts_with("0x")) << *frame.address;
    found_this_test |=
        frame.func_name->find("CapturesTheCallersStackWithSymbols") != std::string::npos;
  }
  EXPECT_TRUE(found_this_test);
}

TEST(CrashReportDeathTest, AFatalErrorPostsOneReportAfterTheStandardReport) {
  zv::testing::RecordingHttpServer ingestion;
  std::string url = ingestion.url("");
  const zv::testing::ScopedEnv debug("DEBUG_ZANVILIO", "1");
  EXPECT_DEATH(
      {
        register_error_handler(url, "secret-token", {{"application", "svc"}});
        fatal("the data root is gone");
      },
      "fatal: the data root is gone");
  const auto posts = ingestion.requests();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].method, "POST");
  EXPECT_EQ(posts[0].target, "/api/post?format=json&token=secret-token");
  EXPECT_EQ(posts[0].header("content-type"), "application/json");
  const auto report = nlohmann::json::parse(posts[0].body);
  EXPECT_EQ(report.at("attributes"), (nlohmann::json{{"application", "svc"}}));
  EXPECT_EQ(report.at("uuid").get<std::string>().size(), 36u);
  const auto& stack = report.at("threads").at("main").at("stack");
  ASSERT_FALSE(stack.empty());
  bool has_fatal = false;
  for (const auto& frame : stack) {
    has_fatal |= frame.at("funcName").get<std::string>().find("zv::fatal") != std::string::npos;
  }
  EXPECT_TRUE(has_fatal) << stack.dump();
}

}  // namespace
}  // namespace zv::zanvilio
