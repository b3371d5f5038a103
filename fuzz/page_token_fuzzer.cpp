// Fuzzes both kinds of page token the list endpoints take from clients: the keyset token of the
// alert and target lists (base64url of the last key) and the history token of evaluations and
// notifications (base64url of [time, id]). A token that decodes is written again and decodes to
// the same key; any text written as a keyset token comes back unchanged.

#include <optional>
#include <string>
#include <string_view>

#include "alerts/src/api/history_page_token.hpp"
#include "alerts/src/api/paging.hpp"
#include "alerts/src/base64url.hpp"
#include "fuzz/fuzz_check.hpp"
#include "fuzz/fuzz_targets.hpp"
#include "service/src/httpd/routing/percent_text.hpp"

namespace {

using namespace zanvil::alerts;

void check_keyset_token(std::string_view input) {
  const auto key = api::page_lower_bound(std::string(input), "invalid");
  if (key) {
    const auto again = api::page_lower_bound(base64url_encode(*key), "invalid");
    if (!again || *again != *key) {
      zv::fuzz::property_failed("a decoded keyset token does not come back the same", *key);
    }
  }
  if (zv::service::httpd::is_utf8(input)) {
    const auto round_trip = api::page_lower_bound(base64url_encode(input), "invalid");
    if (!round_trip || *round_trip != input) {
      zv::fuzz::property_failed("a key written as a token does not decode to itself",
                                std::string(input));
    }
  }
}

void check_history_token(std::string_view input) {
  const api::HistoryPageToken start{.time = -1, .id = -1};
  const auto token = api::decode_history_page_token(std::string(input), start);
  if (!token) {
    return;
  }
  const std::string key = api::history_page_key(*token);
  const auto again = api::decode_history_page_token(base64url_encode(key), start);
  if (!again) {
    zv::fuzz::property_failed("a written history token does not decode",
                              key + "\n" + again.error().debug());
  }
  if (!(*again == *token)) {
    zv::fuzz::property_failed("a written history token decodes to another position", key);
  }
}

}  // namespace

void zv::fuzz::fuzz_page_token(std::string_view input) {
  check_keyset_token(input);
  check_history_token(input);
}
