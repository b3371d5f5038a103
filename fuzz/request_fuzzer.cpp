// Fuzzes Request::from_json_str and checks the round trip: whatever is read is written, and the
// written text reads back as the same request and writes as the same text again.

#include <string_view>

#include "crdb/src/request/request.hpp"
#include "fuzz/fuzz_check.hpp"
#include "fuzz/fuzz_targets.hpp"

void zv::fuzz::fuzz_request(std::string_view input) {
  using zv::crdb::Request;
  const auto request = Request::from_json_str(input);
  if (!request) {
    return;
  }
  const auto written = request->to_json_string();
  if (!written) {
    zv::fuzz::property_failed("a request that was read cannot be written",
                              written.error().message());
  }
  const auto again = Request::from_json_str(*written);
  if (!again) {
    zv::fuzz::property_failed("the written request cannot be read back",
                              *written + "\n" + again.error().message());
  }
  if (!(*again == *request)) {
    zv::fuzz::property_failed("the written request reads back different", *written);
  }
  const auto rewritten = again->to_json_string();
  if (!rewritten || *rewritten != *written) {
    zv::fuzz::property_failed("writing the same request twice gives different text", *written);
  }
}
