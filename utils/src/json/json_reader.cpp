/*
 * Parses JSON text into an nlohmann tree through a SAX builder that caps nesting and treats
 * repeated keys as the caller asks. It then offers typed readers that check a value's kind and
 * range and return a ReadError naming what was expected and what was found. Each error carries a
 * path made of segments pushed innermost first as it travels outward. The builder pushes them from
 * its stack of open containers, and callers push them through within_key and within_index; path()
 * prints them outermost first. All integer readers share one template that checks the target
 * type's bounds.
 */
#include "utils/src/json/json_reader.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

#include <fmt/format.h>

namespace zv::json {
namespace {

// A key is written bare in a path only if it is non-empty, does not start with a digit and holds
// only ASCII letters, digits and underscores; `op` passes, while `2x` and `timestamp.received` do
// not.
bool is_identifier(std::string_view key) {
  if (key.empty() || std::isdigit(static_cast<unsigned char>(key.front()))) {
    return false;
  }
  return std::ranges::all_of(
      key, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// StrictDomBuilder builds the document like the library's own DOM parser, and stops at nesting
// deeper than max_depth and, unless told to keep the last value, at the first key that repeats
// within one object.
class StrictDomBuilder {
 public:
  // Copying, comparing and writing a document recurse once per level: without a limit, a short
  // text of nested brackets would overflow the stack of whoever handles it.
  static constexpr std::size_t max_depth = 128;

  // `root` is owned by the caller and filled in place while sax_parse runs; every callback returns
  // false to stop the parse.
  StrictDomBuilder(Json& root, DuplicateKeys duplicates) : root_(root), duplicates_(duplicates) {}

  bool null() { return add(nullptr); }
  bool boolean(bool value) { return add(value); }
  bool number_integer(Json::number_integer_t value) { return add(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return add(value); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return add(value); }
  bool string(Json::string_t& value) { return add(std::move(value)); }
  bool binary(Json::binary_t& value) { return add(Json::binary_t(std::move(value))); }

  bool start_object(std::size_t) {
    if (too_deep()) {
      return false;
    }
    // The new container is placed in its parent's slot first, and only then becomes the innermost
    // level, so its values go inside it.
    Json* object = place(Json::value_t::object);
    stack_.push_back({object, {}});
    return true;
  }
  bool key(Json::string_t& key) {
    auto& object = stack_.back().container->get_ref<Json::object_t&>();
    // try_emplace either inserts an empty member or finds the existing one; `inserted` is false
    // only when the key already appeared in this object.
    auto [it, inserted] = object.try_emplace(key);
    if (!inserted && duplicates_ == DuplicateKeys::KeepLast) {
      it->second = Json();  // the value that follows replaces the earlier one
    } else if (!inserted) {
      // The path names the object holding the key, and the message names the key itself, as in
      // "duplicate field `b` at a[1]".
      error_ = duplicate_field(key);
      add_path_to_error();
      return false;
    }
    // The view points at the map's own key, so it stays valid while the member exists; member_ is
    // the slot that place() fills with the next value.
    stack_.back().key = it->first;
    member_ = &it->second;
    return true;
  }
  bool end_object() {
    // Ending a container only pops its level, because every value was already written into the
    // tree as it arrived.
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (too_deep()) {
      return false;
    }
    Json* array = place(Json::value_t::array);
    stack_.push_back({array, {}});
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string_view what = ex.what();
    if (what.starts_with('[')) {  // drop the library's "[json.exception...] " prefix
      const auto close = what.find("] ");
      if (close != std::string_view::npos) {
        what.remove_prefix(close + 2);
      }
    }
    error_ = ReadError(std::string(what));
    return false;
  }

  // Moves the error out; parse() calls it once after sax_parse returns.
  std::optional<ReadError> take_error() { return std::move(error_); }

 private:
  struct Level {
    Json* container;
    std::string_view key;  // the current member's key, for objects
  };

  template <class V>
  bool add(V&& value) {
    *place(Json::value_t::null) = Json(std::forward<V>(value));
    return true;
  }

  // The slot of the next value: the root, the next array element or the current member.
  Json* place(Json::value_t type) {
    // An empty stack means the value is the document's root.
    if (stack_.empty()) {
      root_ = Json(type);
      return &root_;
    }
    Json* container = stack_.back().container;
    if (container->is_array()) {
      auto& array = container->get_ref<Json::array_t&>();
      // This pointer stays valid while it is on the stack, because the outer array only grows
      // again after the inner container ends and its level is popped.
      array.emplace_back(type);
      return &array.back();
    }
    *member_ = Json(type);
    return member_;
  }

  bool too_deep() {
    // With max_depth 128, the 128th nested container opens (stack size 127) and the 129th is
    // refused.
    if (stack_.size() < max_depth) {
      return false;
    }
    error_ = ReadError("recursion limit exceeded");
    add_path_to_error();
    return true;
  }

  // Every level below the innermost container holds the step to the level above it.
  void add_path_to_error() {
    // The innermost level is skipped. An array contributes size() - 1, because the element being
    // filled is always the last one appended. For `{"a":[1,{"b":1,"b":2}]}` this pushes `[1]` and
    // then `a`, giving the path `a[1]`.
    for (auto it = stack_.rbegin() + 1; it != stack_.rend(); ++it) {
      if (it->container->is_array()) {
        std::move(*error_).within_index(it->container->size() - 1);
      } else {
        std::move(*error_).within_key(it->key);
      }
    }
  }

  Json& root_;
  DuplicateKeys duplicates_;
  // The slot for the current object member, set by key().
  Json* member_ = nullptr;
  // Open containers, outermost first.
  std::vector<Level> stack_;
  std::optional<ReadError> error_;
};

// The parser stores non-negative integers as unsigned and negative ones as signed; floats and
// other kinds are type errors. For i32, 3000000000 exceeds 2147483647 and gives invalid value; -1
// read as u32 gives invalid value; 1.0 gives invalid type.
template <class Int>
ReadResult<Int> read_integer(const Json& value, std::string_view type_name) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<Json::number_unsigned_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      return std::unexpected(invalid_value(value, type_name));
    }
    return static_cast<Int>(n);
  }
  if (value.is_number_integer()) {
    const auto n = value.get<Json::number_integer_t>();
    if constexpr (std::is_unsigned_v<Int>) {
      return std::unexpected(invalid_value(value, type_name));
    } else {
      if (n < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
          n > static_cast<std::int64_t>(std::numeric_limits<Int>::max())) {
        return std::unexpected(invalid_value(value, type_name));
      }
      return static_cast<Int>(n);
    }
  }
  return std::unexpected(invalid_type(value, type_name));
}

}  // namespace

std::string ReadError::message() const {
  // An error at the document's root has no path, so the message omits " at ".
  if (segments_.empty()) {
    return reason_;
  }
  return reason_ + " at " + path();
}

std::string ReadError::path() const {
  std::string out;
  for (auto it = segments_.rbegin(); it != segments_.rend(); ++it) {
    // Segments ["op", "[0]", "[\"timestamp.received\"]", "[0]", "filter"] are read in reverse and
    // give filter[0]["timestamp.received"][0].op; a dot is added only before a bare key that is
    // not first.
    if (it->front() == '[' || out.empty()) {
      out += *it;
    } else {
      out += '.' + *it;
    }
  }
  return out;
}

ReadError&& ReadError::within_key(std::string_view key) && {
  // `op` stays bare, while `timestamp.received` becomes `["timestamp.received"]` with JSON quoting
  // and escaping.
  segments_.push_back(is_identifier(key) ? std::string(key) : "[" + Json(key).dump() + "]");
  return std::move(*this);
}

ReadError&& ReadError::within_index(std::size_t index) && {
  segments_.push_back(fmt::format("[{}]", index));
  return std::move(*this);
}

ReadResult<Json> parse(std::string_view text, DuplicateKeys duplicates) {
  Json root;
  StrictDomBuilder builder(root, duplicates);
  // Strict mode makes any text after the one value a parse error.
  const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json,
                                  /*strict=*/true);
  // The builder's own error is preferred, since a callback returning false also makes `ok` false.
  if (auto error = builder.take_error()) {
    return std::unexpected(std::move(*error));
  }
  if (!ok) {
    return std::unexpected(ReadError("invalid JSON"));
  }
  return root;
}

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_unsigned:
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.dump());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string:
      // dump() adds quotes and escapes, giving `string "x"`.
      return "string " + value.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  return "unexpected value";
}

ReadError invalid_type(const Json& found, std::string_view expected) {
  return ReadError(fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

ReadError invalid_value(const Json& found, std::string_view expected) {
  return ReadError(fmt::format("invalid value: {}, expected {}", describe(found), expected));
}

ReadError invalid_length(std::size_t length, std::string_view expected) {
  return ReadError(fmt::format("invalid length {}, expected {}", length, expected));
}

ReadError missing_field(std::string_view field) {
  return ReadError(fmt::format("missing field `{}`", field));
}

ReadError duplicate_field(std::string_view field) {
  return ReadError(fmt::format("duplicate field `{}`", field));
}

// Three or more names give "one of `a`, `b`, `c`".
ReadError unknown_variant(std::string_view found, std::span<const std::string_view> expected) {
  std::string names;
  if (expected.empty()) {
    names = "there are no variants";
  } else if (expected.size() == 1) {
    names = fmt::format("`{}`", expected[0]);
  } else if (expected.size() == 2) {
    names = fmt::format("`{}` or `{}`", expected[0], expected[1]);
  } else {
    names = "one of ";
    for (std::size_t i = 0; i < expected.size(); ++i) {
      names += fmt::format("{}`{}`", i ? ", " : "", expected[i]);
    }
  }
  return ReadError(fmt::format("unknown variant `{}`, expected {}", found, names));
}

ReadResult<std::string> read_string(const Json& value) {
  if (!value.is_string()) {
    return std::unexpected(invalid_type(value, "a string"));
  }
  return value.get<std::string>();
}

ReadResult<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) {
    return std::unexpected(invalid_type(value, "a boolean"));
  }
  return value.get<bool>();
}

ReadResult<double> read_f64(const Json& value) {
  if (!value.is_number()) {
    return std::unexpected(invalid_type(value, "f64"));
  }
  // Integers are accepted too and converted to double.
  return value.get<double>();
}

ReadResult<std::uint64_t> read_u64(const Json& value) {
  return read_integer<std::uint64_t>(value, "u64");
}
ReadResult<std::uint32_t> read_u32(const Json& value) {
  return read_integer<std::uint32_t>(value, "u32");
}
ReadResult<std::uint16_t> read_u16(const Json& value) {
  return read_integer<std::uint16_t>(value, "u16");
}
ReadResult<std::int64_t> read_i64(const Json& value) {
  return read_integer<std::int64_t>(value, "i64");
}
ReadResult<std::int32_t> read_i32(const Json& value) {
  return read_integer<std::int32_t>(value, "i32");
}
ReadResult<std::size_t> read_usize(const Json& value) {
  return read_integer<std::size_t>(value, "usize");
}

ReadResult<std::size_t> read_variant(const Json& value, std::span<const std::string_view> names) {
  if (!value.is_string()) {
    return std::unexpected(invalid_type(value, "variant identifier"));
  }
  const auto& text = value.get_ref<const std::string&>();
  // The match is exact and case-sensitive; if a name is listed twice, the first index is returned.
  const auto it = std::ranges::find(names, std::string_view(text));
  if (it == names.end()) {
    return std::unexpected(unknown_variant(text, names));
  }
  return static_cast<std::size_t>(it - names.begin());
}

ReadResult<std::reference_wrapper<const Json::array_t>> expect_array(const Json& value,
                                                                     std::string_view expected) {
  if (!value.is_array()) {
    return std::unexpected(invalid_type(value, expected));
  }
  // This is a reference into `value`, valid only as long as `value` lives.
  return std::cref(value.get_ref<const Json::array_t&>());
}

ReadResult<std::span<const Json>> read_tuple(const Json& value, std::size_t size,
                                             std::string_view expected) {
  const auto elements = expect_array(value, expected);
  if (!elements) {
    return std::unexpected(elements.error());
  }
  const Json::array_t& array = elements->get();
  if (array.size() != size) {
    return std::unexpected(invalid_length(array.size(), expected));
  }
  // The span views the array's storage; it must not outlive `value` or survive changes to it.
  return std::span<const Json>(array);
}

ReadResult<ObjectReader> ObjectReader::of(const Json& value, std::string_view expected) {
  if (!value.is_object()) {
    return std::unexpected(invalid_type(value, expected));
  }
  return ObjectReader(value.get_ref<const Json::object_t&>());
}

const Json* ObjectReader::find(std::string_view key) const {
  const auto it = object_->find(key);
  // A null pointer means the key is absent; a present null is returned as a value, so callers can
  // tell the two apart.
  return it == object_->end() ? nullptr : &it->second;
}

}  // namespace zv::json
