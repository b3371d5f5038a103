#include "client/src/fast_config_data_reader.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <simdjson.h>

namespace zv::client {
namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

// The general reader refuses nesting deeper than this, and simdjson counts levels the same way
// (128 nested containers are read, 129 refused).
constexpr std::size_t kMaxDepth = 128;

// Answers up to this size are read with a parser that the thread keeps, so that reading one
// costs no allocation; its buffers stay about fifteen times this size. A larger answer gets a
// parser of its own, freed with it.
constexpr std::size_t kKeptParserCapacity = 16 * 1024;

// Each reader below reads `value` into `out` and returns false when the value does not fit;
// none words an error, since the general reader does that for every refused text.
bool read(element value, std::string& out);
bool read(element value, std::uint64_t& out);
bool read(element value, std::uint16_t& out);
bool read(element value, OmbrexProject& out);
bool read(element value, OmbrexUniverse& out);
bool read(element value, OmbrexUserUniverse& out);
bool read(element value, OmbrexWorkflowConfig& out);
bool read(element value, S3& out);
bool read(element value, Storage& out);
bool read(element value, Endpoint& out);
bool read(element value, OmbrexService& out);

// A member that may be absent: a null reads as no value.
template <class T>
bool read(element value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  T item{};
  if (!read(value, item)) {
    return false;
  }
  out = std::move(item);
  return true;
}

template <class T>
bool read(element value, std::vector<T>& out) {
  array elements;
  if (value.get_array().get(elements) != simdjson::SUCCESS) {
    return false;
  }
  out.clear();
  for (const element item_value : elements) {
    T item{};
    if (!read(item_value, item)) {
      return false;
    }
    out.push_back(std::move(item));
  }
  return true;
}

// An object read as a map: a key given twice takes its last value.
template <class T>
bool read(element value, std::unordered_map<std::string, T>& out) {
  object members;
  if (value.get_object().get(members) != simdjson::SUCCESS) {
    return false;
  }
  out.clear();
  for (const simdjson::dom::key_value_pair member : members) {
    T item{};
    if (!read(member.value, item)) {
      return false;
    }
    out.insert_or_assign(std::string(member.key), std::move(item));
  }
  return true;
}

// Member: where a record's member with `key` is read to, and whether the record needs it.
template <class T>
struct Member {
  std::string_view key;
  T* out;
  bool required;
};

template <class T>
Member<T> required(std::string_view key, T& out) {
  return {key, &out, true};
}

// A member that may be absent; what a present value may be (a null, say) is up to its reader.
template <class T>
Member<T> member(std::string_view key, T& out) {
  return {key, &out, false};
}

// Reads an object's members in the order they come, so that a key given twice takes its last
// value; unknown keys are skipped. True when `value` is an object, every member fit and every
// required one came.
template <class... T>
bool read_record(element value, Member<T>... members) {
  object fields;
  if (value.get_object().get(fields) != simdjson::SUCCESS) {
    return false;
  }
  std::array<bool, sizeof...(T)> seen{};
  for (const simdjson::dom::key_value_pair field : fields) {
    std::size_t index = 0;
    bool fits = true;
    // The member named by the key, if any, reads the value.
    (void)((field.key == members.key
                ? (seen[index] = true, fits = read(field.value, *members.out), true)
                : (++index, false)) ||
           ...);
    if (!fits) {
      return false;
    }
  }
  const std::array<bool, sizeof...(T)> needed{members.required...};
  for (std::size_t index = 0; index < needed.size(); ++index) {
    if (needed[index] && !seen[index]) {
      return false;
    }
  }
  return true;
}

bool read(element value, std::string& out) {
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) {
    return false;
  }
  out.assign(text);
  return true;
}

// Negative integers and numbers with a fraction or exponent are refused, like the general
// reader's unsigned members do.
bool read(element value, std::uint64_t& out) {
  return value.get_uint64().get(out) == simdjson::SUCCESS;
}

bool read(element value, std::uint16_t& out) {
  std::uint64_t number = 0;
  if (!read(value, number) || number > std::numeric_limits<std::uint16_t>::max()) {
    return false;
  }
  out = static_cast<std::uint16_t>(number);
  return true;
}

bool read(element value, OmbrexProject& out) {
  return read_record(value, required("role", out.role), required("name", out.name),
                     required("pid", out.pid), required("universe", out.universe),
                     required("owner", out.owner), required("deleted", out.deleted));
}

bool read(element value, OmbrexUniverse& out) {
  return read_record(value, required("projects_ext", out.projects_ext),
                     required("projects", out.projects));
}

bool read(element value, OmbrexUserUniverse& out) {
  return read_record(value, required("name", out.name), required("id", out.id));
}

bool read(element value, OmbrexWorkflowConfig& out) {
  return read_record(value, member("href", out.href));
}

bool read(element value, S3& out) {
  return read_record(value, required("bucket", out.bucket), required("region", out.region));
}

bool read(element value, Storage& out) {
  return read_record(value, member("s3", out.s3));
}

bool read(element value, Endpoint& out) {
  return read_record(value, required("protocol", out.protocol), required("port", out.port));
}

bool read(element value, OmbrexService& out) {
  return read_record(value, required("name", out.name), member("endpoint", out.endpoint));
}

// "endpoints" and "services" take their defaults only when absent: a null is refused.
bool read_config_data(element value, ConfigData& out) {
  return read_record(value, required("universes", out.universes), member("universe", out.universe),
                     member("endpoints", out.endpoints), member("workflow", out.workflow),
                     member("storage", out.storage), member("hostname", out.hostname),
                     member("services", out.services));
}

// "-0" is an unsigned zero to simdjson but a signed integer to the general parser, which no
// unsigned member takes; a text holding it anywhere is left to the general reader.
bool may_hold_negative_zero(std::string_view text) {
  return text.find("-0") != std::string_view::npos;
}

// Parses `text` with `parser`, sized for it; the root stays valid while the parser lives.
std::optional<element> parse(simdjson::dom::parser& parser, std::string_view text,
                             std::size_t capacity) {
  if (parser.capacity() < capacity || parser.max_depth() != kMaxDepth) {
    if (parser.allocate(capacity, kMaxDepth) != simdjson::SUCCESS) {
      return std::nullopt;
    }
  }
  element root;
  if (parser.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  return root;
}

}  // namespace

std::optional<ConfigData> read_config_data_fast(std::string_view text) {
  if (may_hold_negative_zero(text)) {
    return std::nullopt;
  }
  std::optional<simdjson::dom::parser> own;
  simdjson::dom::parser* parser = nullptr;
  std::size_t capacity = kKeptParserCapacity;
  if (text.size() <= kKeptParserCapacity) {
    thread_local simdjson::dom::parser kept;
    parser = &kept;
  } else {
    parser = &own.emplace();
    capacity = text.size();
  }
  const auto root = parse(*parser, text, capacity);
  if (!root) {
    return std::nullopt;
  }
  ConfigData config;
  if (!read_config_data(*root, config)) {
    return std::nullopt;
  }
  return config;
}

}  // namespace zv::client
