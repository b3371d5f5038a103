#include "client/src/fast_config_data_reader.hpp"

#include <bitset>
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

// RecordReader reads the members of one object in the order they come, so that a key given
// twice takes its last value; unknown keys are skipped. Member i of the record's required ones
// is ticked off with `required(i, ...)`.
template <std::size_t Required>
class RecordReader {
 public:
  // Walks the members of `value` with `member(key, value)`, which reads the members it knows
  // and answers false for a value that does not fit; true when `value` is an object, every
  // member fit and every required one came.
  template <class F>
  bool read(element value, F&& member) {
    object members;
    if (value.get_object().get(members) != simdjson::SUCCESS) {
      return false;
    }
    for (const simdjson::dom::key_value_pair field : members) {
      if (!member(field.key, field.value)) {
        return false;
      }
    }
    return seen_.all();
  }

  template <class T>
  bool required(std::size_t index, element value, T& out) {
    seen_.set(index);
    return client::read(value, out);
  }

 private:
  std::bitset<Required> seen_;
};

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
  RecordReader<6> record;
  return record.read(value, [&](std::string_view key, element member) {
    if (key == "role") {
      return record.required(0, member, out.role);
    }
    if (key == "name") {
      return record.required(1, member, out.name);
    }
    if (key == "pid") {
      return record.required(2, member, out.pid);
    }
    if (key == "universe") {
      return record.required(3, member, out.universe);
    }
    if (key == "owner") {
      return record.required(4, member, out.owner);
    }
    if (key == "deleted") {
      return record.required(5, member, out.deleted);
    }
    return true;
  });
}

bool read(element value, OmbrexUniverse& out) {
  RecordReader<2> record;
  return record.read(value, [&](std::string_view key, element member) {
    if (key == "projects_ext") {
      return record.required(0, member, out.projects_ext);
    }
    if (key == "projects") {
      return record.required(1, member, out.projects);
    }
    return true;
  });
}

bool read(element value, OmbrexUserUniverse& out) {
  RecordReader<2> record;
  return record.read(value, [&](std::string_view key, element member) {
    if (key == "name") {
      return record.required(0, member, out.name);
    }
    if (key == "id") {
      return record.required(1, member, out.id);
    }
    return true;
  });
}

bool read(element value, OmbrexWorkflowConfig& out) {
  RecordReader<0> record;
  return record.read(value, [&](std::string_view key, element member) {
    return key != "href" || read(member, out.href);
  });
}

bool read(element value, S3& out) {
  RecordReader<2> record;
  return record.read(value, [&](std::string_view key, element member) {
    if (key == "bucket") {
      return record.required(0, member, out.bucket);
    }
    if (key == "region") {
      return record.required(1, member, out.region);
    }
    return true;
  });
}

bool read(element value, Storage& out) {
  RecordReader<0> record;
  return record.read(value, [&](std::string_view key, element member) {
    return key != "s3" || read(member, out.s3);
  });
}

bool read(element value, Endpoint& out) {
  RecordReader<2> record;
  return record.read(value, [&](std::string_view key, element member) {
    if (key == "protocol") {
      return record.required(0, member, out.protocol);
    }
    if (key == "port") {
      return record.required(1, member, out.port);
    }
    return true;
  });
}

bool read(element value, OmbrexService& out) {
  RecordReader<1> record;
  return record.read(value, [&](std::string_view key, element member) {
    if (key == "name") {
      return record.required(0, member, out.name);
    }
    return key != "endpoint" || read(member, out.endpoint);
  });
}

// "endpoints" and "services" take their defaults only when absent: a null is refused.
bool read_config_data(element value, ConfigData& out) {
  RecordReader<1> record;
  return record.read(value, [&](std::string_view key, element member) {
    if (key == "universes") {
      return record.required(0, member, out.universes);
    }
    if (key == "universe") {
      return read(member, out.universe);
    }
    if (key == "endpoints") {
      return read(member, out.endpoints);
    }
    if (key == "workflow") {
      return read(member, out.workflow);
    }
    if (key == "storage") {
      return read(member, out.storage);
    }
    if (key == "hostname") {
      return read(member, out.hostname);
    }
    if (key == "services") {
      return read(member, out.services);
    }
    return true;
  });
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
