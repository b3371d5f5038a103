/*
 * Tests `Request` reading from and writing to JSON text. It covers round trips, the fixed output
 * order of members, error messages with the path of the fault, syntax-error positions, a
 * nesting-depth limit, and write failures. `round_trip` asserts that the written text reads back
 * equal and returns that text, so a case both checks equality and pins the exact output.
 * `read_error` reduces a read to "ok" or its error message.
 */
#include "crdb/src/request/request.hpp"

#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

namespace zv::crdb {
namespace {

// A successful read returns "ok", so cases can compare error texts directly.
std::string read_error(std::string_view text) {
  auto request = Request::from_json_str(text);
  return request ? "ok" : request.error().message();
}

// Reads `text`, writes it, and checks that the written text reads back as the same request.
std::string round_trip(std::string_view text) {
  auto request = Request::from_json_str(text);
  if (!request) {
    return "read failed: " + request.error().message();
  }
  auto written = request->to_json_string();
  if (!written) {
    return "write failed: " + written.error().message();
  }
  auto again = Request::from_json_str(*written);
  // This equality check runs inside the helper, so every call also verifies the round trip. The
  // returned text is compared by the caller.
  EXPECT_TRUE(again && *again == *request) << text << " -> " << *written;
  return *written;
}

TEST(Request, WritesWhatItReadsCompactlyInMemberOrder) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{}", "{}"},
      {" {\n} ", "{}"},
      {R"({"filter":[],"fold":{},"group":[],"priority":null,"having":null,"resource_limits":null})",
       "{}"},
      {R"({"filter":[{"timestamp.received":[{"op":"at-least","val":5}]}]})",
       R"({"filter":[{"timestamp.received":[["at-least",5]]}]})"},
      {R"({"filter":[{"a":[["equal","5"],["equal",5]]},{}]})",
       R"({"filter":[{"a":[["equal","5"],["equal",5]]},{}]})"},
      {R"({"filter":[{"a":[["equal",18446744073709551615]]}]})",
       R"({"filter":[{"a":[["equal",18446744073709551615]]}]})"},
      {R"({"filter":[{"a":[["equal","quote \" and \u00e9 and \n"]]}]})",
       R"({"filter":[{"a":[["equal","quote \" and é and \n"]]}]})"},
      {R"({"limit":10,"group":["fingerprint"],"order":{"x":1}})", R"({"group":["fingerprint"]})"},
      // Members come out in their fixed order whatever the order of the input; map keys sorted.
      {R"({"priority":"default","resource_limits":{"timeout_ms":5000,"x":1},"having":[{"op":">"}],
          "select":["s"],"virtual_columns":[],"group":["g1","g2"],
          "fold":{"z":[["count"]],"a":[["bin",60,0,3600],["distribution"]]},
          "filter":[{"b":[["is-set",0]],"a":[["regular-expression","^x"]]}]})",
       R"({"filter":[{"a":[["regular-expression","^x"]],"b":[["is-set",0]]}],)"
       R"("fold":{"a":[["bin",60,0,3600],["distribution"]],"z":[["count"]]},"group":["g1","g2"],)"
       R"("select":["s"],"having":[{"op":">"}],"resource_limits":{"timeout_ms":5000},)"
       R"("priority":"default"})"},
      // The implementation's tag is written beside the name and the type.
      {R"({"virtual_columns":[{"quantize_uint":{"offset":-5,"size":60,"backing_column":"t"},
          "extra":true,"type":"uint64","name":"q"}]})",
       R"({"virtual_columns":[{"name":"q","type":"uint64",)"
       R"("quantize_uint":{"backing_column":"t","size":60,"offset":-5}}]})"},
      {R"({"having":{"b":[1.5,-2,"x",null,true],"a":{}},"priority":"batch"})",
       R"({"having":{"a":{},"b":[1.5,-2,"x",null,true]},"priority":"batch"})"},
  };
  for (const auto& [text, written] : cases) {
    EXPECT_EQ(round_trip(text), written) << text;
  }
}

TEST(Request, ReadsEveryFilterOperatorByItsWireText) {
  // `filter_op_names` is indexed in `FilterOp` order, and each operator's text must survive the
  // round trip unchanged.
  for (std::size_t i = 0; i < filter_op_names.size(); ++i) {
    const std::string text =
        R"({"filter":[{"c":[[")" + std::string(filter_op_names[i]) + R"(",1]]}]})";
    auto request = Request::from_json_str(text);
    ASSERT_TRUE(request) << request.error().message();
    EXPECT_EQ(request->filter.at(0).at("c").at(0).op, static_cast<FilterOp>(i));
    EXPECT_EQ(round_trip(text), text);
  }
}

TEST(Request, RejectsMalformedQueriesNamingTheFaultAndItsPlace) {
  // Unlike the answer reader, a request rejects duplicate keys, both at top level and inside
  // filter maps. Paths join members with dots and indexes with brackets, and end in [1] for the
  // array form and .val for the object form. Filter values accept only strings and u64: negatives,
  // floats, integers past u64, null, booleans and arrays are all rejected. Variant names are
  // case-sensitive.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"[]", "invalid type: sequence, expected struct Request"},
      {R"({"group":["a"],"group":["b"]})", "duplicate field `group`"},
      {R"({"filter":[{"c":[["equal",1]],"c":[]}]})", "duplicate field `c` at filter[0]"},
      {R"({"filter":[{"c":[{"val":5}]}]})", "missing field `op` at filter[0].c[0]"},
      {R"({"filter":[{"c":[{"op":"equal"}]}]})", "missing field `val` at filter[0].c[0]"},
      {R"({"filter":[{"c":[["equal"]]}]})",
       "invalid length 1, expected an [op, val] array at filter[0].c[0]"},
      {R"({"filter":[{"c":[["equal",1,2]]}]})",
       "invalid length 3, expected an [op, val] array at filter[0].c[0]"},
      {R"({"filter":[{"c":[5]}]})",
       "invalid type: integer `5`, expected struct Filter at filter[0].c[0]"},
      {R"({"filter":[{"c":[["greater",1]]}]})",
       "unknown variant `greater`, expected one of `equal`, `not-equal`, `is-set`, `is-not-set`, "
       "`regular-expression`, `inverse-regular-expression`, `contains`, `not-contains`, "
       "`at-least`, `greater-than`, `at-most`, `less-than` at filter[0].c[0][0]"},
      {R"({"filter":[{"c":[["equal",-5]]}]})",
       "data did not match any variant of untagged enum ElementalValue at filter[0].c[0][1]"},
      {R"({"filter":[{"c":[{"op":"equal","val":5.5}]}]})",
       "data did not match any variant of untagged enum ElementalValue at filter[0].c[0].val"},
      {R"({"filter":[{"c":[["equal",18446744073709551616]]}]})",
       "data did not match any variant of untagged enum ElementalValue at filter[0].c[0][1]"},
      {R"({"filter":[{"c":[["equal",null]]}]})",
       "data did not match any variant of untagged enum ElementalValue at filter[0].c[0][1]"},
      {R"({"filter":[{"c":[["equal",true]]}]})",
       "data did not match any variant of untagged enum ElementalValue at filter[0].c[0][1]"},
      {R"({"filter":[{"c":[["equal",[]]]}]})",
       "data did not match any variant of untagged enum ElementalValue at filter[0].c[0][1]"},
      {R"({"filter":null})", "invalid type: null, expected a sequence at filter"},
      {R"({"filter":[[]]})", "invalid type: sequence, expected a map at filter[0]"},
      {R"({"group":"a"})", R"(invalid type: string "a", expected a sequence at group)"},
      {R"({"select":[1]})", "invalid type: integer `1`, expected a string at select[0]"},
      {R"({"fold":{"c":[["count",1]]}})",
       "invalid length 2, expected exactly one fold element for type 'count' at fold.c[0]"},
      {R"({"fold":{"c":["count"]}})",
       R"(invalid type: string "count", expected a sequence at fold.c[0])"},
      {R"({"virtual_columns":[{"name":"q","type":"u"}]})",
       "no variant of enum VirtualColumnImpl found in flattened data at virtual_columns[0]"},
      {R"({"virtual_columns":[{"type":"u","quantize_uint":{}}]})",
       "missing field `name` at virtual_columns[0]"},
      {R"({"virtual_columns":[{"name":"q","type":"u","quantize_uint":{"size":1,"offset":0}}]})",
       "missing field `backing_column` at virtual_columns[0].quantize_uint"},
      {R"({"virtual_columns":[{"name":"q","type":"u",
          "quantize_uint":{"backing_column":"b","size":-1,"offset":0}}]})",
       "invalid value: integer `-1`, expected u64 at virtual_columns[0].quantize_uint.size"},
      {R"({"resource_limits":{}})", "missing field `timeout_ms` at resource_limits"},
      {R"({"priority":"urgent"})",
       "unknown variant `urgent`, expected `batch` or `default` at priority"},
      {R"({"priority":"Batch"})",
       "unknown variant `Batch`, expected `batch` or `default` at priority"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(read_error(text), expected) << text;
  }
}

TEST(Request, SyntaxErrorsCarryLineAndColumn) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{} {}", "line 1, column 4"},
      {"{\n  \"group\": [\"a\",]\n}", "line 2, column 17"},
      {"", "unexpected end of input"},
      {R"({"having":1e400})", "number overflow"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_NE(read_error(text).find(expected), std::string::npos) << read_error(text);
  }
}

// A depth of 100 reads and writes back unchanged, while 100000 fails with an error rather than
// deep recursion. Only the start of the path is checked, because it continues one [0] per level.
TEST(Request, RejectsDeepNestingInsteadOfExhaustingTheStack) {
  const auto nested = [](std::size_t depth) {
    return R"({"having":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  EXPECT_EQ(round_trip(nested(100)), nested(100));
  const std::string error = read_error(nested(100'000));
  EXPECT_TRUE(error.starts_with("recursion limit exceeded at having[0][0]")) << error;
}

TEST(Request, WritesMembersBuiltByCallers) {
  // A request built field by field is written in the same fixed member order as one read from
  // text. Quantize members come out as backing_column, size, offset.
  Request request;
  request.filter.push_back({{"timestamp.received",
                             {Filter{FilterOp::AtLeast, std::uint64_t{40}},
                              Filter{FilterOp::LessThan, std::uint64_t{100}}}}});
  request.fold["error.type"] = {Fold(FoldKind::Count), Fold(DistributionFold{.limit = 3})};
  request.virtual_columns.push_back(
      {.name = "hour", .type = "uint64", .column = QuantizeUintVirtualColumn{"ts", 3600, 0}});
  request.resource_limits = ResourceLimits{.timeout_ms = 5000};
  request.priority = RequestPriority::Batch;
  EXPECT_EQ(request.to_json_string().value(),
            R"({"filter":[{"timestamp.received":[["at-least",40],["less-than",100]]}],)"
            R"("fold":{"error.type":[["count"],["distribution",3]]},)"
            R"("virtual_columns":[{"name":"hour","type":"uint64",)"
            R"("quantize_uint":{"backing_column":"ts","size":3600,"offset":0}}],)"
            R"("resource_limits":{"timeout_ms":5000},"priority":"batch"})");
}

TEST(Request, WriteFailsOnBinParametersThatAreNotAPrefixOrTextThatIsNotUtf8) {
  Request request;
  // The fold's prefix rule fails the whole request's write with the fold's own message.
  request.fold["t"] = {Fold(FoldKind::Count), Fold(BinFold{.start = 0})};
  EXPECT_EQ(request.to_json_string().error().message(), "granularity required if start specified");

  Request bad_text;
  // The byte 0xFF is not valid UTF-8, so writing fails even though the request was built without
  // error. Only the message prefix is fixed.
  bad_text.group = {"\xff"};
  auto written = bad_text.to_json_string();
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().message().starts_with("cannot write the request as JSON"))
      << written.error().message();
}

}  // namespace
}  // namespace zv::crdb
