/*
 * Converts NodeConfigSyncResponse to and from its wire form. to_json writes the three members in
 * order, with null for absent optionals and the update bytes base64-encoded. to_compressed turns
 * that JSON into zstd-compressed text, and from_compressed decompresses a body and parses it with
 * read. Both directions use kUpdateAlphabet, so the writer and reader must agree on it.
 */
#include "service/src/api/node_config_sync_response.hpp"

#include <utility>

#include "client/src/compressed_json.hpp"
#include "utils/src/base64.hpp"

namespace zv::service {
namespace {

constexpr auto kUpdateAlphabet = utils::Base64Alphabet::Standard;

// Reads the update as a JSON string and base64-decodes it; a non-string fails in read_string, bad
// base64 fails as a read error.
json::ReadResult<std::string> read_update(const json::Json& value) {
  const std::string text = ZV_TRY(json::read_string(value));
  auto bytes = utils::base64_decode(text, kUpdateAlphabet);
  if (!bytes) {
    return std::unexpected(json::ReadError("Unable to decode base64"));
  }
  return std::move(*bytes);
}

}  // namespace

json::ReadResult<NodeConfigSyncResponse> NodeConfigSyncResponse::read(const json::Json& value) {
  const auto object = ZV_TRY(json::ObjectReader::of(value, "struct NodeConfigSyncResponse"));
  // The session cache is required: an answer without it fails to read.
  auto cache = ZV_TRY(object.required("ombrexd_session_cache", client::read_ombrexd_session_cache));
  // A missing snapshot or update reads as an empty optional, as when the coordinator has neither.
  auto snapshot = ZV_TRY(object.optional("mog_maintainer_snapshot", MogMaintainerSnapshot::read));
  auto update = ZV_TRY(object.optional("cluster_synchronizer_update", read_update));
  return NodeConfigSyncResponse{
      .ombrexd_session_cache = std::move(cache),
      .mog_maintainer_snapshot = std::move(snapshot),
      .cluster_synchronizer_update = std::move(update),
  };
}

Result<client::OrderedJson> NodeConfigSyncResponse::to_json() const {
  client::OrderedJson out;
  out["ombrexd_session_cache"] = ZV_TRY(client::write_ombrexd_session_cache(ombrexd_session_cache));
  // Snapshot and update are written as null when absent, so every document carries all three keys.
  out["mog_maintainer_snapshot"] =
      mog_maintainer_snapshot ? client::OrderedJson(*mog_maintainer_snapshot) : nullptr;
  out["cluster_synchronizer_update"] =
      cluster_synchronizer_update
          ? client::OrderedJson(utils::base64_encode(*cluster_synchronizer_update, kUpdateAlphabet))
          : nullptr;
  return out;
}

Result<std::string> NodeConfigSyncResponse::to_compressed() const {
  const client::OrderedJson json = ZV_TRY(to_json());
  return client::to_compressed_json(json);
}

Result<NodeConfigSyncResponse> NodeConfigSyncResponse::from_compressed(std::string_view body) {
  const std::string text = ZV_TRY(client::decompress_zstd(body));
  return json::read_document(text, NodeConfigSyncResponse::read);
}

}  // namespace zv::service
