/*
 * Keeps the service's login sessions and known universes on disk as one JSON document. "ombrexds"
 * maps each server URL to its session token and last login time. "universes" maps each universe
 * name to its server, console URL, project names and last heartbeat. load reads the file; on any
 * failure it logs a warning and returns an empty cache. write_to writes the file through the
 * atomic_file helper, with keys sorted so that equal caches give identical files.
 */
#include "client/src/ombrexd_session_cache.hpp"

#include <algorithm>
#include <utility>

#include "client/src/system_time_json.hpp"
#include "utils/src/atomic_file.hpp"
#include "utils/src/log.hpp"
#include "utils/src/whole_file.hpp"

namespace zv::client {
namespace {

constexpr std::string_view kLogTarget = "zv_client::login";

using json::Json;
using json::ObjectReader;
using json::ReadResult;

ReadResult<Ombrexd> read_ombrexd(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct Ombrexd"));
  auto session_token = ZV_TRY(object.required("session_token", json::read_string));
  const auto last_login_time = ZV_TRY(object.required("last_login_time", read_system_time));
  return Ombrexd{.session_token = std::move(session_token), .last_login_time = last_login_time};
}

ReadResult<OmbrexdUniverse> read_ombrexd_universe(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct OmbrexdUniverse"));
  auto ombrexd = ZV_TRY(object.required("ombrexd", utils::read_url));
  auto console_url = ZV_TRY(object.required("console_url", utils::read_url));
  auto projects = ZV_TRY(object.required("projects", json::array_of(json::read_string)));
  auto last_heartbeat = ZV_TRY(object.optional("last_heartbeat", read_system_time));
  return OmbrexdUniverse{
      .ombrexd = std::move(ombrexd),
      .console_url = std::move(console_url),
      .projects = std::move(projects),
      .last_heartbeat = last_heartbeat.value_or(utils::current_time()),
  };
}

// The logins, keyed by URL text that must parse as an absolute URL.
ReadResult<std::unordered_map<utils::Url, Ombrexd, UrlHash>> read_ombrexds(const Json& value) {
  // The map is first read keyed by text, and then each key is parsed as a URL. A key that does not
  // parse fails the whole read, with the error placed under that key.
  const auto by_text = ZV_TRY(json::map_of(read_ombrexd)(value));
  std::unordered_map<utils::Url, Ombrexd, UrlHash> out;
  out.reserve(by_text.size());
  for (const auto& [text, ombrexd] : by_text) {
    auto url = utils::Url::parse(text);
    if (!url) {
      return std::unexpected(
          json::invalid_value(Json(text), "a string representing a valid url").within_key(text));
    }
    // If two key texts parse to equal URLs, the one met later replaces the earlier.
    out.insert_or_assign(std::move(*url), ombrexd);
  }
  return out;
}

Result<OrderedJson> write_ombrexd(const Ombrexd& ombrexd) {
  OrderedJson out = OrderedJson::object();
  out["session_token"] = ombrexd.session_token;
  // Writing a time can fail, which is why each writer returns a Result.
  out["last_login_time"] = ZV_TRY(write_system_time(ombrexd.last_login_time));
  return out;
}

Result<OrderedJson> write_ombrexd_universe(const OmbrexdUniverse& universe) {
  OrderedJson out = OrderedJson::object();
  // URLs are stored in their text form, which read_url parses back on load.
  out["ombrexd"] = universe.ombrexd.str();
  out["console_url"] = universe.console_url.str();
  out["projects"] = universe.projects;
  out["last_heartbeat"] = ZV_TRY(write_system_time(universe.last_heartbeat));
  return out;
}

// Writes the entries sorted by key text, so that one content always gives one file.
template <class Map, class KeyText, class Write>
Result<OrderedJson> write_entries(const Map& map, KeyText&& key_text, Write&& write) {
  std::vector<std::pair<std::string, const typename Map::mapped_type*>> entries;
  entries.reserve(map.size());
  for (const auto& [key, value] : map) {
    entries.emplace_back(key_text(key), &value);
  }
  // Sorting by key text makes the output independent of the hash maps' iteration order.
  std::ranges::sort(entries, {}, &decltype(entries)::value_type::first);
  OrderedJson out = OrderedJson::object();
  for (const auto& [key, value] : entries) {
    // The first value that fails to write aborts the whole document.
    out[key] = ZV_TRY(write(*value));
  }
  return out;
}

Result<OmbrexdSessionCache> read_file(const std::filesystem::path& path) {
  const std::string text = ZV_TRY(utils::read_whole_file(path));
  // A file that cannot be read and a document that does not parse or match the shape both come
  // back as this function's error.
  return json::read_document(text, read_ombrexd_session_cache);
}

}  // namespace

ReadResult<OmbrexdSessionCache> read_ombrexd_session_cache(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct OmbrexdSessionCache"));
  auto ombrexds = ZV_TRY(object.required("ombrexds", read_ombrexds));
  auto universes = ZV_TRY(object.required("universes", json::map_of(read_ombrexd_universe)));
  return OmbrexdSessionCache{.ombrexds = std::move(ombrexds), .universes = std::move(universes)};
}

Result<OrderedJson> write_ombrexd_session_cache(const OmbrexdSessionCache& cache) {
  OrderedJson out = OrderedJson::object();
  out["ombrexds"] = ZV_TRY(write_entries(
      cache.ombrexds, [](const utils::Url& url) { return url.str(); }, write_ombrexd));
  out["universes"] = ZV_TRY(write_entries(
      cache.universes, [](const std::string& name) { return name; }, write_ombrexd_universe));
  return out;
}

OmbrexdSessionCache OmbrexdSessionCache::load(const std::optional<std::filesystem::path>& path) {
  // With no path, caching is off: the cache starts empty and no file is touched.
  if (!path) {
    return {};
  }
  auto cache = read_file(*path);
  if (!cache) {
    // A missing, unreadable or malformed file is not passed on to the caller. It is logged, and
    // the cache starts empty.
    log::warn(kLogTarget, "Loading session cache failed: {}", cache.error().message());
    return {};
  }
  log::info(kLogTarget, "Loaded ombrexd session cache");
  return std::move(*cache);
}

Result<void> OmbrexdSessionCache::write_to(const std::filesystem::path& path) const {
  // The whole document is built before anything is written, so a time that fails to write leaves
  // the existing file untouched.
  const OrderedJson document = ZV_TRY(write_ombrexd_session_cache(*this));
  return utils::atomic_file::write_as_json_pretty(path, document);
}

}  // namespace zv::client
