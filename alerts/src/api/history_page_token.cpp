/*
 * Encodes and decodes the history list's page cursor. history_page_key writes [time, id] as JSON
 * text. Decoding undoes the base64url, reads that pair back, and turns every failure into an
 * invalid "page_token" argument. When there is no text, the caller's start token is used.
 */
#include "alerts/src/api/history_page_token.hpp"

#include <utility>

#include "alerts/src/alert_errors.hpp"
#include "alerts/src/base64url.hpp"
#include "utils/src/json/json_reader.hpp"

namespace zanvil::alerts::api {
namespace {

alert_errors::InvalidArgError invalid_token() {
  return {"page_token", "invalid"};
}

zv::json::ReadResult<HistoryPageToken> read_pair(std::string_view text) {
  auto value = zv::json::parse(text);
  if (!value) {
    return std::unexpected(std::move(value).error());
  }
  if (!value->is_array()) {
    return std::unexpected(zv::json::invalid_type(*value, "a tuple of size 2"));
  }
  // Arrays such as [1.5] or [1.5, 2, 3] fail here with a length error.
  if (value->size() != 2) {
    return std::unexpected(zv::json::invalid_length(value->size(), "a tuple of size 2"));
  }
  auto time = zv::json::read_f64((*value)[0]);
  if (!time) {
    // The index is attached, so the reader's message says which element failed.
    return std::unexpected(std::move(time).error().within_index(0));
  }
  // The id must read as a 64-bit integer; the time only as a float.
  auto id = zv::json::read_i64((*value)[1]);
  if (!id) {
    return std::unexpected(std::move(id).error().within_index(1));
  }
  return HistoryPageToken{*time, *id};
}

}  // namespace

std::string history_page_key(const HistoryPageToken& token) {
  return nlohmann::json::array({token.time, token.id}).dump();
}

zv::Result<HistoryPageToken> decode_history_page_token(const std::optional<std::string>& text,
                                                       HistoryPageToken start) {
  // No token means the first page, so the caller's start is used as is.
  if (!text) {
    return start;
  }
  auto decoded = base64url_decode(*text);
  if (!decoded) {
    // The cause stays in the chain for the debug log; the client sees the argument's name.
    return zv::fail(std::move(decoded.error()).context(invalid_token()));
  }
  auto token = read_pair(*decoded);
  if (!token) {
    // Only the reader's text: its kind would be answered as a server error.
    return zv::fail(zv::Error(token.error().message()).context(invalid_token()));
  }
  return *token;
}

}  // namespace zanvil::alerts::api
