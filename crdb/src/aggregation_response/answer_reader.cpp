#include "crdb/src/aggregation_response/answer_reader.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace zv::crdb::answer {
namespace {

using json::Json;
using json::ReadError;
using json::ReadResult;

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// Whether the digits of an integer literal (sign removed) exceed `largest`, which has no
// leading zeros; JSON integers have none either.
bool exceeds(std::string_view digits, std::string_view largest) {
  if (digits.size() != largest.size()) {
    return digits.size() > largest.size();
  }
  return digits > largest;
}

// Integer literals the 64-bit types cannot hold, with ".0" appended so that they read as
// floats: the value a general JSON reader gives them. Nothing when the text holds none.
std::optional<std::string> widen_overflowing_integers(std::string_view text) {
  std::string out;
  bool changed = false;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (in_string || c == '"') {
      if (in_string && c == '\\') {
        out += text.substr(i, 2);
        i += 2;
        continue;
      }
      in_string = in_string ? c != '"' : true;
      out += c;
      ++i;
      continue;
    }
    if (c != '-' && !std::isdigit(static_cast<unsigned char>(c))) {
      out += c;
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) ||
                                 text[end] == '.' || text[end] == '-' || text[end] == '+')) {
      ++end;
    }
    const std::string_view literal = text.substr(i, end - i);
    out += literal;
    const bool negative = literal.front() == '-';
    const std::string_view digits = literal.substr(negative ? 1 : 0);
    const bool is_integer =
        !digits.empty() && std::ranges::all_of(digits, [](char d) { return d >= '0' && d <= '9'; });
    if (is_integer && exceeds(digits, negative ? "9223372036854775808" : "18446744073709551615")) {
      out += ".0";
      changed = true;
    }
    i = end;
  }
  if (!changed) {
    return std::nullopt;
  }
  return out;
}

ReadError parse_error(simdjson::error_code code) {
  if (code == simdjson::DEPTH_ERROR) {
    return ReadError("recursion limit exceeded");
  }
  return ReadError(fmt::format("syntax error: {}", simdjson::error_message(code)));
}

// The scalar `value` as the shared reader's document type, so that errors describe it in the
// shared wording; containers become empty ones.
Json as_json(Element value) {
  switch (value.type()) {
    case simdjson::dom::element_type::ARRAY:
      return Json::array();
    case simdjson::dom::element_type::OBJECT:
      return Json::object();
    case simdjson::dom::element_type::INT64:
      return Json(std::int64_t(value));
    case simdjson::dom::element_type::UINT64:
      return Json(std::uint64_t(value));
    case simdjson::dom::element_type::DOUBLE:
      return Json(double(value));
    case simdjson::dom::element_type::STRING:
      return Json(std::string_view(value));
    case simdjson::dom::element_type::BOOL:
      return Json(bool(value));
    case simdjson::dom::element_type::NULL_VALUE:
      break;
  }
  return Json(nullptr);
}

}  // namespace

ReadResult<Element> parse(simdjson::dom::parser& parser, std::string_view text) {
  if (text.starts_with(byte_order_mark)) {
    text.remove_prefix(byte_order_mark.size());
  }
  if (parser.max_depth() != max_depth || parser.capacity() < text.size()) {
    const std::size_t capacity = std::max(text.size(), parser.capacity());
    if (parser.allocate(capacity, max_depth) != simdjson::SUCCESS) {
      return std::unexpected(ReadError("out of memory for the answer's document"));
    }
  }
  // The parser copies the text into a padded buffer of its own.
  Element root;
  simdjson::error_code code = parser.parse(text.data(), text.size()).get(root);
  if (code == simdjson::NUMBER_ERROR) {
    // Rare: an integer past 64 bits. Read once more with those integers as floats.
    if (const auto widened = widen_overflowing_integers(text)) {
      code = parser.parse(widened->data(), widened->size()).get(root);
    }
  }
  if (code != simdjson::SUCCESS) {
    return std::unexpected(parse_error(code));
  }
  return root;
}

ReadError invalid_type(Element found, std::string_view expected) {
  return json::invalid_type(as_json(found), expected);
}

ReadError invalid_value(Element found, std::string_view expected) {
  return json::invalid_value(as_json(found), expected);
}

ReadError u64_error(Element found) {
  if (found.is_int64()) {  // a negative integer
    return invalid_value(found, "u64");
  }
  return invalid_type(found, "u64");
}

ReadError tuple_error(Element found, std::string_view expected) {
  if (!found.is_array()) {
    return invalid_type(found, expected);
  }
  return json::invalid_length(Array(found).size(), expected);
}

ReadResult<AnswerObject> AnswerObject::of(Element value, std::string_view expected) {
  simdjson::dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) {
    return std::unexpected(invalid_type(value, expected));
  }
  return AnswerObject(object);
}

std::optional<Element> AnswerObject::find(std::string_view key) const {
  std::optional<Element> found;
  for (const simdjson::dom::key_value_pair member : object_) {
    if (member.key == key) {
      found = member.value;
    }
  }
  return found;
}

}  // namespace zv::crdb::answer
