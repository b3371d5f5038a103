/*
 * Converts wall-clock instants to and from {"secs_since_epoch", "nanos_since_epoch"}. Reading
 * checks the nanoseconds and bounds the seconds before building a time point. Writing splits the
 * nanosecond count since the epoch into seconds and remainder.
 */
#include "client/src/system_time_json.hpp"

#include <chrono>
#include <cstdint>

namespace zv::client {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

}  // namespace

json::ReadResult<utils::Clock::time_point> read_system_time(const json::Json& value) {
  const auto object = ZV_TRY(json::ObjectReader::of(value, "struct SystemTime"));
  const auto secs = ZV_TRY(object.required("secs_since_epoch", json::read_u64));
  const auto nanos = ZV_TRY(object.required("nanos_since_epoch", json::read_u32));
  // A value of 1000000000 or more would carry into the seconds, so it is rejected with the key
  // named in the error.
  if (nanos >= kNanosPerSecond) {
    return std::unexpected(json::invalid_value(json::Json(nanos), "nanoseconds below 1000000000")
                               .within_key("nanos_since_epoch"));
  }
  // A damaged file must not wrap around into some other instant.
  constexpr auto kMaxSecs = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(utils::Clock::duration::max()).count() - 1);
  // kMaxSecs is one below the clock duration's largest whole-second count. That leaves room for
  // the up to 999999999 nanoseconds added next.
  if (secs > kMaxSecs) {
    return std::unexpected(json::ReadError("overflow deserializing SystemTime"));
  }
  // Seconds and nanoseconds are summed in nanoseconds first, then cast to the clock's duration; a
  // coarser clock truncates the sum.
  return utils::Clock::time_point(std::chrono::duration_cast<utils::Clock::duration>(
      std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos)));
}

Result<OrderedJson> write_system_time(utils::Clock::time_point instant) {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(instant.time_since_epoch()).count();
  // The count is in nanoseconds, so even one nanosecond before 1970 is rejected.
  if (since_epoch < 0) {
    return fail("SystemTime must be later than UNIX_EPOCH");
  }
  OrderedJson out = OrderedJson::object();
  // Example: 1500000000 ns since the epoch writes secs 1 and nanos 500000000; both parts are
  // non-negative because since_epoch is.
  out["secs_since_epoch"] = static_cast<std::uint64_t>(since_epoch / kNanosPerSecond);
  out["nanos_since_epoch"] = static_cast<std::uint32_t>(since_epoch % kNanosPerSecond);
  return out;
}

}  // namespace zv::client
