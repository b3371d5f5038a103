// The configuration answer read by the fast reader and by the full one: what either accepts,
// both accept with the same document; what the full one refuses, the client refuses with the
// full one's words.

#include "client/src/config_answer_reader.hpp"

#include <string>
#include <vector>

#include "client/src/fast_config_data_reader.hpp"
#include "client/tests/config_document_sample.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zv::client {
namespace {

// Values at the edges: the largest project id, a deleted project, a universe without any.
constexpr std::string_view kEdgeValues = R"({"universes": {
  "u1": {"projects_ext": [{"role": "member", "name": "gone", "pid": 18446744073709551615,
                           "universe": 10, "owner": 4, "deleted": 1}], "projects": ["gone"]},
  "u2": {"projects_ext": [], "projects": []}},
  "endpoints": {"https": []}})";

// `depth` nested arrays under an unknown member, inside the document's object.
std::string nested_unknown_member(std::size_t depth) {
  // `depth` counts the enclosing object as one level, hence `depth - 1` brackets. For example,
  // depth 3 gives {"universes": {}, "x": [[]]}.
  return fmt::format(R"({{"universes": {{}}, "x": {}{}}})", std::string(depth - 1, '['),
                     std::string(depth - 1, ']'));
}

// Folds a result into one string, so a single EXPECT_EQ compares both acceptance and the exact
// refusal words.
std::string outcome(const json::ReadResult<ConfigResponse>& answer) {
  return answer ? "accepted" : "refused: " + answer.error().message();
}

// Case: an answer, and whether the fast reader takes it itself (otherwise the full reader
// reads it, accepting or refusing).
struct Case {
  // Shown in failure messages.
  std::string name;
  std::string text;
  // True only where `read_config_data_fast` returns a document itself. It is false both for
  // answers left to the full reader and for answers every reader refuses.
  bool fast;
};

std::vector<Case> cases() {
  // The fast reader takes "document and error object" because universes is present and "error" is
  // just an unknown member. The bare error object is accepted only by the full reader, as the
  // error variant.
  return {
      {"every member", std::string(kFullDocument), true},
      {"values at the edges", std::string(kEdgeValues), true},
      {"only universes", R"({"universes": {}})", true},
      {"unknown members everywhere",
       R"({"universes": {"u": {"projects_ext": [{"role": "r", "name": "p", "pid": 1,
           "universe": 1, "owner": 1, "deleted": 0, "extra": {"a": [1.5, null, true]}}],
           "projects": ["p"], "more": "x"}}, "other": [{}], "services": [{"name": "s",
           "x": -1}]})",
       true},
      {"nulls for optional members",
       R"({"universes": {}, "universe": null, "workflow": {"href": null}, "storage": {"s3": null},
           "hostname": null, "services": [{"name": "s", "endpoint": null}]})",
       true},
      {"null workflow and storage", R"({"universes": {}, "workflow": null, "storage": null})",
       true},
      {"a repeated key takes its last value",
       R"({"hostname": "first", "universes": {"u": {"projects_ext": [], "projects": ["a"]},
           "u": {"projects_ext": [], "projects": ["b"]}}, "hostname": "last"})",
       true},
      {"a repeated member ends up null",
       R"({"universes": {}, "universe": {"name": "u", "id": 1}, "universe": null})", true},
      {"escaped keys and texts",
       R"({"univ\u0065rses": {"\u00e9t\u00e9": {"projects_ext": [], "projects": ["a\"b\\c",
           "\ud83d\ude00", "\u0000"]}}, "hostname": "h\u00f4te"})",
       true},
      {"raw UTF-8",
       "{\"universes\": {\"\xc3\xa9t\xc3\xa9\": {\"projects_ext\": [], "
       "\"projects\": [\"\xe2\x82\xac\"]}}}",
       true},
      {"128 levels of nesting", nested_unknown_member(128), true},
      {"largest port",
       R"({"universes": {}, "endpoints": {"h": [{"protocol": "h", "port": 65535}]}})", true},
      // The full reader accepts these; the fast one leaves them to it.
      {"an earlier repeated value that does not fit", R"({"universes": 5, "universes": {}})",
       false},
      {"negative zero in an unknown member", R"({"universes": {}, "x": -0})", false},
      {"an integer past 64 bits in an unknown member",
       R"({"universes": {}, "x": 123456789012345678901234567890})", false},
      {"a byte-order mark", "\xef\xbb\xbf{\"universes\": {}}", false},
      {"the server's error object", R"({"error": {"message": "invalid token", "code": 5}})", false},
      {"document and error object", R"({"universes": {}, "error": {"message": "m", "code": 1}})",
       true},
      // Refused by both.
      {"no universes", R"({"hostname": "h"})", false},
      {"a project member missing",
       R"({"universes": {"u": {"projects_ext": [{"role": "r", "name": "p", "pid": 1,
           "universe": 1, "owner": 1}], "projects": []}}})",
       false},
      {"negative project id",
       R"({"universes": {"u": {"projects_ext": [{"role": "r", "name": "p", "pid": -1,
           "universe": 1, "owner": 1, "deleted": 0}], "projects": []}}})",
       false},
      {"negative zero project id",
       R"({"universes": {"u": {"projects_ext": [{"role": "r", "name": "p", "pid": -0,
           "universe": 1, "owner": 1, "deleted": 0}], "projects": []}}})",
       false},
      {"fractional project id",
       R"({"universes": {"u": {"projects_ext": [{"role": "r", "name": "p", "pid": 1.0,
           "universe": 1, "owner": 1, "deleted": 0}], "projects": []}}})",
       false},
      {"project id past 64 bits",
       R"({"universes": {"u": {"projects_ext": [{"role": "r", "name": "p",
           "pid": 18446744073709551616, "universe": 1, "owner": 1, "deleted": 0}],
           "projects": []}}})",
       false},
      {"port past 16 bits",
       R"({"universes": {}, "endpoints": {"h": [{"protocol": "h", "port": 65536}]}})", false},
      {"null endpoints", R"({"universes": {}, "endpoints": null})", false},
      {"null services", R"({"universes": {}, "services": null})", false},
      {"null universes", R"({"universes": null})", false},
      {"project names not texts", R"({"universes": {"u": {"projects_ext": [], "projects": [1]}}})",
       false},
      {"a workflow that is not an object", R"({"universes": {}, "workflow": []})", false},
      {"an S3 bucket without region", R"({"universes": {}, "storage": {"s3": {"bucket": "b"}}})",
       false},
      {"a service without name", R"({"universes": {}, "services": [{"endpoint": "/x"}]})", false},
      {"user universe without id", R"({"universes": {}, "universe": {"name": "u"}})", false},
      {"129 levels of nesting", nested_unknown_member(129), false},
      {"a lone surrogate", R"({"universes": {}, "hostname": "\udc00"})", false},
      {"a control character in a text", "{\"universes\": {}, \"hostname\": \"a\x01\"}", false},
      {"invalid UTF-8", "{\"universes\": {}, \"hostname\": \"\xc3\x28\"}", false},
      {"trailing text", R"({"universes": {}} x)", false},
      {"two documents", R"({"universes": {}}{})", false},
      {"an array", R"([{"universes": {}}])", false},
      {"nothing", "", false},
      {"not JSON", "<html>bad gateway</html>", false},
      {"an error object without code", R"({"error": {"message": "m"}})", false},
  };
}

// For each case three things are checked. `read_config_answer` and `read_config_answer_in_full`
// must agree on accept or refuse and on the words. They must give the same document when both
// accept. The fast reader's acceptance must match the case flag.
TEST(ConfigAnswerReader, BothReadersAcceptAndRefuseAlikeAndReadTheSameDocument) {
  for (const Case& c : cases()) {
    const auto full = read_config_answer_in_full(c.text);
    const auto answer = read_config_answer(c.text);
    EXPECT_EQ(outcome(answer), outcome(full)) << c.name;
    // Documents are compared only when both readings accepted.
    if (answer && full) {
      EXPECT_EQ(*answer, *full) << c.name;
    }
    const auto fast = read_config_data_fast(c.text);
    EXPECT_EQ(fast.has_value(), c.fast) << c.name;
    if (fast) {
      // ASSERT, not EXPECT, because `*full` is dereferenced next.
      ASSERT_TRUE(full) << c.name;
      EXPECT_EQ(ConfigResponse{*fast}, *full) << c.name;
    }
  }
}

// Fields follow the JSON: role, name, pid, universe, owner, deleted gives {"admin", "p1", 1, 10,
// 3, 0}.
TEST(ConfigAnswerReader, ReadsTheDocumentsMembers) {
  const auto full = read_config_data_fast(kFullDocument);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->universes.at("u1").projects_ext,
            (std::vector<OmbrexProject>{{"admin", "p1", 1, 10, 3, 0}}));
  EXPECT_EQ(full->universe, (OmbrexUserUniverse{"u1", 10}));
  EXPECT_EQ(full->endpoints.at("http"), (std::vector<Endpoint>{{"http", 8080}}));
  EXPECT_EQ(full->workflow, (OmbrexWorkflowConfig{"https://w/"}));
  EXPECT_EQ(full->storage, (Storage{S3{"b", "r"}}));
  EXPECT_EQ(full->hostname, "qs.example");
  EXPECT_EQ(full->services,
            (std::vector<OmbrexService>{{"alerts", "/api/alerts"}, {"bare", std::nullopt}}));

  const auto edges = read_config_data_fast(kEdgeValues);
  ASSERT_TRUE(edges);
  // The largest u64, 18446744073709551615, must come back exact as the project id.
  EXPECT_EQ(edges->universes.at("u1").projects_ext.at(0),
            (OmbrexProject{"member", "gone", 18446744073709551615u, 10, 4, 1}));
  // A universe with two empty arrays equals a default `OmbrexUniverse`.
  EXPECT_EQ(edges->universes.at("u2"), OmbrexUniverse{});
  EXPECT_EQ(edges->endpoints.at("https"), std::vector<Endpoint>{});

  // A repeated key keeps its last value, both at the top ("last") and inside universes ("b").
  const auto repeated = read_config_answer(
      R"({"hostname": "first", "universes": {"u": {"projects_ext": [], "projects": ["a"]},
          "u": {"projects_ext": [], "projects": ["b"]}}, "hostname": "last"})");
  ASSERT_TRUE(repeated);
  // The `std::get` expects the document variant. Had the answer been read as an error object, it
  // would throw.
  const ConfigData& last = std::get<ConfigData>(repeated->value);
  EXPECT_EQ(last.hostname, "last");
  EXPECT_EQ(last.universes.at("u").projects, std::vector<std::string>{"b"});
}

// Refusals carry the full reader's words whichever reader saw the text first. The recursion
// refusal names the member path "x".
TEST(ConfigAnswerReader, RefusalsAreWordedByTheFullReader) {
  const std::pair<std::string, std::string_view> refusals[] = {
      {R"({"hostname": "h"})", "data did not match any variant of untagged enum ConfigResponse"},
      {R"({"universes": {}} x)", "syntax error while parsing"},
      {nested_unknown_member(129), "recursion limit exceeded at x"},
  };
  for (const auto& [text, words] : refusals) {
    const auto answer = read_config_answer(text);
    ASSERT_FALSE(answer) << text;
    EXPECT_NE(answer.error().message().find(words), std::string::npos) << answer.error().message();
  }
  // The server's error object is an accepted answer, held as `NonContentServiceResponseError`, not
  // a refusal.
  const auto error = read_config_answer(R"({"error": {"message": "invalid token", "code": 5}})");
  ASSERT_TRUE(error);
  EXPECT_EQ(std::get<NonContentServiceResponseError>(error->value).error,
            (ErrorDetail{"invalid token", 5}));
}

// Builds an answer from 2000 projects so its text is well above 64 KiB. The fast reader must still
// read it fully and match the full reader.
TEST(ConfigAnswerReader, AnswersLargerThanTheKeptParserAreReadToo) {
  std::string projects;
  std::string names;
  for (int i = 0; i < 2000; ++i) {
    // `i ? "," : ""` puts a comma before every element except the first, keeping the arrays valid
    // JSON.
    projects += fmt::format(R"({}{{"role": "r", "name": "p{}", "pid": {}, "universe": 1,
        "owner": 1, "deleted": 0}})",
                            i ? "," : "", i, i);
    names += fmt::format(R"({}"p{}")", i ? "," : "", i);
  }
  const std::string text = fmt::format(
      R"({{"universes": {{"u": {{"projects_ext": [{}], "projects": [{}]}}}}}})", projects, names);
  ASSERT_GT(text.size(), 64u * 1024);
  const auto fast = read_config_data_fast(text);
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->universes.at("u").projects_ext.size(), 2000u);
  EXPECT_EQ(ConfigResponse{*fast}, *read_config_answer_in_full(text));
  // The thread's own parser still reads small answers afterwards.
  EXPECT_TRUE(read_config_data_fast(R"({"universes": {}})"));
}

}  // namespace
}  // namespace zv::client
