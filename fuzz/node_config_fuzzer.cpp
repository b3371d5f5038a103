// Fuzzes the coordinator's node-config answer after decompression, as a cluster node reads it.
// An answer that reads is written, compressed, decompressed and read again: it must come back
// the same.

#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "fuzz/fuzz_targets.hpp"
#include "service/src/api/node_config_sync_response.hpp"
#include "utils/src/json/json_reader.hpp"

namespace {

std::string written(const zv::service::NodeConfigSyncResponse& response) {
  const auto json = response.to_json();
  if (!json) {
    return "unwritable: " + json.error().debug();
  }
  return json->dump();
}

}  // namespace

void zv::fuzz::fuzz_node_config(std::string_view input) {
  using zv::service::NodeConfigSyncResponse;
  const auto response = zv::json::read_document(input, NodeConfigSyncResponse::read);
  if (!response) {
    return;
  }
  const auto compressed = response->to_compressed();
  if (!compressed) {
    return;  // a session cache from before 1970 cannot be written, and is not sent
  }
  const auto again = NodeConfigSyncResponse::from_compressed(*compressed);
  if (!again) {
    property_failed("a written answer does not read back",
                    written(*response) + "\n" + again.error().debug());
  }
  if (written(*again) != written(*response)) {
    property_failed("a written answer reads back different", written(*response));
  }
}
