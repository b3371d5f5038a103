#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "utils/src/error.hpp"

namespace zanvil::alerts::api {

// HistoryPageToken: where a page of evaluations or notifications continues: the time key and
// the integer id of the previous page's last item (the id orders items of equal time). The
// client sees it as the base64url text of the JSON array [time, id].
struct HistoryPageToken {
  double time = 0;
  std::int64_t id = 0;

  bool operator==(const HistoryPageToken&) const = default;
};

// The JSON text [time, id] that the token encodes; the time is written in the shortest form
// that reads back the same. keyset_page (paging.hpp) encodes it.
std::string history_page_key(const HistoryPageToken& token);

// The token the client sent, or `start` when it sent none. Text that is not base64url, or
// that does not hold a [number, integer] pair, is alert_errors::InvalidArgError "page_token"
// with the reason "invalid": a malformed token is the client's fault, never a server error.
zv::Result<HistoryPageToken> decode_history_page_token(const std::optional<std::string>& text,
                                                       HistoryPageToken start);

}  // namespace zanvil::alerts::api
