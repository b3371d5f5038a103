#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "client/src/json_helpers.hpp"
#include "client/src/ombrexd_session_cache.hpp"
#include "service/src/common_service_ops.hpp"
#include "utils/src/error.hpp"
#include "utils/src/json/json_reader.hpp"

namespace zv::service {

// NodeConfigSyncResponse: the coordinator's session cache, the configuration-object cache
// maintainer's snapshot (when it runs one) and its cluster synchronizer's update bytes (when
// one is installed; base64 on the wire).
struct NodeConfigSyncResponse {
  client::OmbrexdSessionCache ombrexd_session_cache;
  std::optional<MogMaintainerSnapshot> mog_maintainer_snapshot;
  std::optional<std::string> cluster_synchronizer_update;

  static json::ReadResult<NodeConfigSyncResponse> read(const json::Json& value);
  // The three members in their order; absent parts are null.
  Result<client::OrderedJson> to_json() const;
  // The JSON compressed with zstd, as the coordinator answers it.
  Result<std::string> to_compressed() const;
  // Decompresses and reads an answer of the coordinator.
  static Result<NodeConfigSyncResponse> from_compressed(std::string_view body);
};

}  // namespace zv::service
