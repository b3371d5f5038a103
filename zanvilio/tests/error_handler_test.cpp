/*
 * Tests the crash report in three ways: its exact JSON text from a hand-made stack; what
 * capture_stack records when it is called from a function inlined into a non-inlined one; and, in
 * a death test, that a registered handler posts one report to a recording HTTP server after the
 * standard fatal report.
 */
#include "zanvilio/src/error_handler.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "testsupport/src/recording_http_server.hpp"
#include "testsupport/src/scoped_env.hpp"
#include "utils/src/error.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zv::zanvilio {
namespace {

TEST(CrashReport, HasEveryMemberInKeyOrderAndNullsForUnknownFrameParts) {
  // The frames cover a fully known symbol, one with nothing but a name, and one whose source file
  // was not valid text and so is empty.
  const std::vector<StackFrame> stack = {
      {"zv::fatal(std::string_view)", "0x55d0c0de", "63", "/src/utils/src/error.cpp"},
      {"main", std::nullopt, std::nullopt, std::nullopt},
      {"odd", "0x1", "2", ""},
  };
  const auto report = build_crash_report({{"application", "alerts"}}, stack, "u-u-i-d", 1700000000);
  // nlohmann::json's default object keeps its keys sorted, so members appear in alphabetical order
  // at every level, each frame included.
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

// A call of capture_stack inlined into a function that is not: the stack holds the inlined
// function as an entry of its own, just before the function that holds its code.
[[gnu::always_inline]] inline std::vector<StackFrame> inlined_capture() {
  std::vector<StackFrame> stack = capture_stack();
  asm volatile("" ::: "memory");  // no tail call: this frame stays on the stack
  return stack;
}

// Kept out of line so it has its own frame and ELF symbol, which the test finds by name and
// compares by address.
[[gnu::noinline]] std::vector<StackFrame> capturing_function() {
  std::vector<StackFrame> stack = inlined_capture();
  asm volatile("" ::: "memory");
  return stack;
}

// Formats an entry address the way the report does, "0x" and lower-case hex, so the two strings
// can compare equal.
std::string address_of(std::vector<StackFrame> (*function)()) {
  return fmt::format("{:#x}", reinterpret_cast<std::uintptr_t>(function));
}

TEST(CrashReport, FramesCarryTheirSymbolsAddressAndInlinedCallsAnEntryOfTheirOwn) {
  const auto stack = capturing_function();
  // Builds a predicate that matches frames whose name contains the given text. A frame without a
  // name never matches.
  const auto is = [](std::string_view name) {
    return [name](const StackFrame& frame) {
      return frame.func_name && frame.func_name->find(name) != std::string::npos;
    };
  };
  // The function that holds the code is named by its qualified symbol.
  const auto holder =
      std::ranges::find_if(stack, is("zv::zanvilio::(anonymous namespace)::capturing_function()"));
  ASSERT_NE(holder, stack.end());
  // The symbol's own address, not the return address inside it.
  EXPECT_EQ(holder->address, address_of(&capturing_function));
  // std::prev needs the holder not to be first, since the inlined entry must sit just before it.
  ASSERT_NE(holder, stack.begin());
  const auto inlined = std::prev(holder);
  EXPECT_TRUE(is("inlined_capture")(*inlined)) << inlined->func_name.value_or("null");
  // gtest streams the message only on failure, that is only when an address exists, so the
  // dereference is reached only then.
  EXPECT_FALSE(inlined->address) << *inlined->address;
  EXPECT_TRUE(inlined->line && inlined->library);
  EXPECT_TRUE(inlined->library->ends_with("error_handler_test.cpp")) << *inlined->library;
  EXPECT_TRUE(std::ranges::any_of(stack, is("FramesCarryTheirSymbolsAddress")));
  for (const StackFrame& frame : stack) {
    // capture_stack leaves out frames without any symbol, so every entry is named.
    ASSERT_TRUE(frame.func_name);
    if (frame.address) {
      EXPECT_TRUE(frame.address->starts_with("0x")) << *frame.address;
    }
  }
}

TEST(CrashReportDeathTest, AFatalErrorPostsOneReportAfterTheStandardReport) {
  zv::testing::RecordingHttpServer ingestion;
  std::string url = ingestion.url("");
  const zv::testing::ScopedEnv debug("DEBUG_ZANVILIO", "1");
  // EXPECT_DEATH runs the block in a child process, so the hook is registered only there. The
  // pattern matches the standard report on standard error, and the server records the child's
  // request for the checks below.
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
    // The frame of fatal is named by its demangled, qualified symbol, so a substring match finds
    // it whatever its parameter list.
    has_fatal |= frame.at("funcName").get<std::string>().find("zv::fatal") != std::string::npos;
  }
  EXPECT_TRUE(has_fatal) << stack.dump();
}

}  // namespace
}  // namespace zv::zanvilio
