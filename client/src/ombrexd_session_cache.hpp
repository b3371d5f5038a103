#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/src/json_helpers.hpp"
#include "utils/src/error.hpp"
#include "utils/src/json/json_reader.hpp"
#include "utils/src/time_helpers.hpp"
#include "utils/src/url.hpp"

namespace zv::client {

// Ombrexd: the service's login to one query server.
struct Ombrexd {
  std::string session_token;
  utils::Clock::time_point last_login_time;
  bool operator==(const Ombrexd&) const = default;
};

// OmbrexdUniverse: one universe as the service knows it: the query server that serves it, its
// console, its projects and when a login last confirmed it.
struct OmbrexdUniverse {
  utils::Url ombrexd;
  utils::Url console_url;
  std::vector<std::string> projects;
  utils::Clock::time_point last_heartbeat;
  bool operator==(const OmbrexdUniverse&) const = default;
};

// UrlHash: hashes a URL by its normalised text, so that spellings of one location meet.
struct UrlHash {
  std::size_t operator()(const utils::Url& url) const {
    return std::hash<std::string>{}(url.str());
  }
};

// OmbrexdSessionCache: the service's logins by query-server URL and its universes by name;
// kept in memory by the service and saved to a file that the next start reads back.
struct OmbrexdSessionCache {
  std::unordered_map<utils::Url, Ombrexd, UrlHash> ombrexds;
  std::unordered_map<std::string, OmbrexdUniverse> universes;

  // The cache saved at `path`. Never fails: without a path, or when the file is missing or
  // damaged (logged as a warning), the cache starts empty and the next write replaces the file.
  static OmbrexdSessionCache load(const std::optional<std::filesystem::path>& path);

  // Replaces the file at `path` atomically with the indented JSON (owner-only permissions).
  Result<void> write_to(const std::filesystem::path& path) const;

  bool operator==(const OmbrexdSessionCache&) const = default;
};

// The file's JSON: {"ombrexds": {url: {...}}, "universes": {name: {...}}}. A universe without
// "last_heartbeat" reads as confirmed now.
json::ReadResult<OmbrexdSessionCache> read_ombrexd_session_cache(const json::Json& value);
// Fails for a time before 1970.
Result<OrderedJson> write_ombrexd_session_cache(const OmbrexdSessionCache& cache);

}  // namespace zv::client
