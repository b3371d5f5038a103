// The (time, id) page token of the history lists: what it reads back, and what it refuses.

#include "alerts/src/api/history_page_token.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "alerts/src/alert_errors.hpp"
#include "alerts/src/base64url.hpp"

#include <gtest/gtest.h>

namespace zanvil::alerts::api {
namespace {

// Each token goes through history_page_key, base64url and decode_history_page_token and must come
// back equal, across the extreme doubles and the int64 limits, so the key text keeps every bit of
// the time and the full id range. The last check pins the key's form, time then id as a JSON
// array: {1700000000.5, 12} gives "[1700000000.5,12]".
TEST(HistoryPageToken, EveryTimeAndIdReadsBackExactly) {
  const HistoryPageToken tokens[] = {
      {0.0, 0},
      {0.1, 1},
      {1700000000.123456, 42},
      {-2.5e-300, -7},
      {std::numeric_limits<double>::max(), std::numeric_limits<std::int64_t>::max()},
      {std::numeric_limits<double>::denorm_min(), std::numeric_limits<std::int64_t>::min()},
  };
  for (const HistoryPageToken& token : tokens) {
    const std::string text = base64url_encode(history_page_key(token));
    // The second argument is the start used when no token is given; with a token present it is
    // ignored.
    const auto read = decode_history_page_token(text, {});
    ASSERT_TRUE(read) << text << ": " << read.error().debug();
    EXPECT_EQ(*read, token) << history_page_key(token);
  }
  EXPECT_EQ(history_page_key({1700000000.5, 12}), "[1700000000.5,12]");
}

TEST(HistoryPageToken, NoTokenStartsWhereTheListBegins) {
  // With no token the given starting pair comes back unchanged.
  const auto read = decode_history_page_token(std::nullopt, {5.5, 3});
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (HistoryPageToken{5.5, 3}));
}

// Text with padding or characters outside base64url, JSON cut short, a time beyond double range,
// an id one past int64 max, a null time and an empty array all fail the same way.
TEST(HistoryPageToken, TextThatHoldsNoPairIsAnInvalidPageToken) {
  for (const std::string& text :
       {std::string("YQ=="), std::string("%%"), base64url_encode("[1,2"),
        base64url_encode("[1e400,2]"), base64url_encode("[1,9223372036854775808]"),
        base64url_encode("[null,2]"), base64url_encode("[]")}) {
    const auto read = decode_history_page_token(text, {});
    ASSERT_FALSE(read) << text;
    // The kind must be InvalidArgError, which the error mapping answers as 400 with code 65536.
    const auto* kind = read.error().find<alert_errors::InvalidArgError>();
    ASSERT_NE(kind, nullptr) << text;
    EXPECT_EQ(read.error().message(), "invalid argument page_token value 'invalid'");
  }
}

}  // namespace
}  // namespace zanvil::alerts::api
